// The path part of the breadcrumb bar. Segments split at "/" only, since "\"
// is a legal character of a file name here; a file outside the workspace
// starts at the segment "/".
import { baseName, isPathInside, parentPath, splitPathComponents } from "../../../shared/model/paths";

export type BreadcrumbSegment = {
  key: string;
  label: string;
  path: string;
  kind: "directory" | "file";
  /** The folder whose entries a click lists: the segment itself for folders, the file's folder for the file. */
  menuPath: string;
};

export function breadcrumbItemsForPath(filePath: string, workspacePath: string | null): BreadcrumbSegment[] {
  const parts = splitPathComponents(filePath);
  const inside = workspacePath !== null && isPathInside(filePath, workspacePath) && parts.length > splitPathComponents(workspacePath).length;
  const rootParts = inside ? splitPathComponents(workspacePath) : [];
  const rootPath = inside ? `/${rootParts.join("/")}` : "/";
  const segments: BreadcrumbSegment[] = [
    { key: rootPath, label: inside ? baseName(rootPath) || "/" : "/", path: rootPath, kind: "directory", menuPath: rootPath },
  ];
  let path = rootPath;
  const rest = parts.slice(rootParts.length);
  rest.forEach((part, index) => {
    path = path === "/" ? `/${part}` : `${path}/${part}`;
    const file = index === rest.length - 1;
    segments.push({
      key: path,
      label: part,
      path,
      kind: file ? "file" : "directory",
      menuPath: file ? (parentPath(path) ?? "/") : path,
    });
  });
  return segments;
}

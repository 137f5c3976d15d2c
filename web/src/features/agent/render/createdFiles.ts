import { isAbsolutePath, joinPath } from "../../../shared/model/paths";

/** The path a created file opens at: a relative one joined to the workspace folder with "/". */
export function createdFileOpenPath(path: string, workspacePath: string | null): string {
  if (isAbsolutePath(path) || !workspacePath) return path;
  return joinPath(workspacePath, path);
}

// Which folders of the tree a watcher event refreshes, shallowest first.
import type { WorkspaceFilesChangedPayload } from "../../../platform/bridge/events";
import { parentPath, pathsEqual, isPathInside, splitPathComponents } from "../../../shared/model/paths";
import { absoluteWorkspacePath, findTreeNode, loadedDirectoryPaths, type TreeNode } from "./tree";

function isLoadedDirectory(nodes: readonly TreeNode[], path: string): boolean {
  const node = findTreeNode(nodes, path);
  return node !== null && node.entry.kind === "directory" && node.loaded;
}

export function workspaceWatcherRefreshPaths(
  event: WorkspaceFilesChangedPayload,
  root: string,
  nodes: readonly TreeNode[],
): string[] {
  if (!pathsEqual(event.root, root)) return [];
  const found: string[] = [];
  const add = (path: string) => {
    if (!found.some((known) => pathsEqual(known, path))) found.push(path);
  };
  if (event.overflow) {
    add(root);
    for (const path of loadedDirectoryPaths(nodes)) add(path);
  } else {
    for (const raw of event.paths) {
      const path = absoluteWorkspacePath(raw, root);
      if (!isPathInside(path, root)) continue;
      const parent = parentPath(path);
      if (pathsEqual(path, root) || pathsEqual(parent, root)) add(root);
      else if (parent !== null && isLoadedDirectory(nodes, parent)) add(parent);
      if (!pathsEqual(path, root) && isLoadedDirectory(nodes, path)) add(path);
    }
  }
  const depth = (path: string) => splitPathComponents(path).length;
  return found.map((path, index) => ({ path, index })).sort((a, b) => depth(a.path) - depth(b.path) || a.index - b.index).map((item) => item.path);
}

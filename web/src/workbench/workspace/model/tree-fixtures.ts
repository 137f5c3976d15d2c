// Small tree entries and nodes for the tests of the explorer.
import type { FileTreeEntry } from "../../../platform/bridge/records";
import type { TreeNode } from "./tree";

export const file = (path: string): FileTreeEntry => ({ path, name: path.split("/").pop()!, kind: "file", readonly: false, has_children: false });
export const dir = (path: string): FileTreeEntry => ({ path, name: path.split("/").pop()!, kind: "directory", readonly: false, has_children: true });
export const node = (entry: FileTreeEntry, children: TreeNode[] = [], loaded = children.length > 0): TreeNode => ({
  entry,
  children,
  expanded: loaded,
  loaded,
  loading: false,
});

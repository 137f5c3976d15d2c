// The file tree's nodes and the pure rules of the explorer: refreshing a
// listing without losing what was open, the visible rows, where new entries
// go, paste legality, display paths and file-type icons.
import type { FileTreeEntry } from "../../../platform/bridge/records";
import { baseName, isPathInside, joinPath, normalizePath, parentPath, pathsEqual, relativePath } from "../../../shared/model/paths";

export const TREE_ROW_HEIGHT = 26;
export const TREE_VIRTUAL_OVERSCAN_ROWS = 12;
export const TREE_INDENT_BASE_PX = 6;
export const TREE_INDENT_STEP_PX = 14;
export const TREE_SECTION_DEFAULT_HEIGHT = 150;
export const TREE_SECTION_MIN_HEIGHT = 64;
export const TREE_SECTION_MAX_HEIGHT = 360;
export const TREE_CUT_NOTICE_MS = 2400;
export const TREE_NOTICE_MIN_MS = 300;

export type TreeNode = {
  entry: FileTreeEntry;
  children: TreeNode[];
  expanded: boolean;
  loaded: boolean;
  loading: boolean;
};

/** Nodes of a listing; nodes already known keep their children and state. */
export function createTreeNodes(entries: readonly FileTreeEntry[], existing: readonly TreeNode[] = []): TreeNode[] {
  const known = new Map(existing.map((node) => [node.entry.path, node]));
  return entries.map((entry) => {
    const previous = known.get(entry.path);
    return {
      entry,
      children: previous?.children ?? [],
      expanded: previous?.expanded ?? false,
      loaded: previous?.loaded ?? false,
      loading: false,
    };
  });
}

export function findTreeNode(nodes: readonly TreeNode[], path: string): TreeNode | null {
  for (const node of nodes) {
    if (pathsEqual(node.entry.path, path)) return node;
    if (node.children.length > 0 && isPathInside(path, node.entry.path)) {
      const found = findTreeNode(node.children, path);
      if (found) return found;
    }
  }
  return null;
}

/** The tree with the node at `path` replaced by `change(node)`. */
export function updateTreeNode(nodes: TreeNode[], path: string, change: (node: TreeNode) => TreeNode): TreeNode[] {
  let changed = false;
  const next = nodes.map((node) => {
    if (pathsEqual(node.entry.path, path)) {
      changed = true;
      return change(node);
    }
    if (node.children.length > 0 && isPathInside(path, node.entry.path)) {
      const children = updateTreeNode(node.children, path, change);
      if (children !== node.children) {
        changed = true;
        return { ...node, children };
      }
    }
    return node;
  });
  return changed ? next : nodes;
}

/** Paths of every loaded directory node, in tree order. */
export function loadedDirectoryPaths(nodes: readonly TreeNode[]): string[] {
  return nodes.flatMap((node) =>
    node.entry.kind === "directory" && node.loaded ? [node.entry.path, ...loadedDirectoryPaths(node.children)] : [],
  );
}

export type TreeRow = { path: string; node: TreeNode | null; depth: number };

/** The rows the list shows: the root row first, then every expanded level. */
export function visibleTreeRows(nodes: readonly TreeNode[], root: string | null, rootExpanded: boolean): TreeRow[] {
  const rows: TreeRow[] = [];
  if (root !== null) rows.push({ path: root, node: null, depth: 0 });
  if (root !== null && !rootExpanded) return rows;
  const walk = (level: readonly TreeNode[], depth: number) => {
    for (const node of level) {
      rows.push({ path: node.entry.path, node, depth });
      if (node.entry.kind === "directory" && node.expanded) walk(node.children, depth + 1);
    }
  };
  walk(nodes, root !== null ? 1 : 0);
  return rows;
}

export function treeRowIndent(depth: number): number {
  return TREE_INDENT_BASE_PX + TREE_INDENT_STEP_PX * depth;
}

/** The slice of rows to render for a scroll position, with the overscan above and below. */
export function virtualTreeWindow(rowCount: number, scrollTop: number, viewportHeight: number): { start: number; end: number } {
  const first = Math.floor(Math.max(0, scrollTop) / TREE_ROW_HEIGHT);
  const visible = Math.ceil(Math.max(0, viewportHeight) / TREE_ROW_HEIGHT) + 1;
  const start = Math.max(0, first - TREE_VIRTUAL_OVERSCAN_ROWS);
  const end = Math.min(rowCount, first + visible + TREE_VIRTUAL_OVERSCAN_ROWS);
  return { start, end: Math.max(start, end) };
}

/** Where a new entry goes: the selected folder, a selected file's folder, else the workspace. */
export function selectedParentDirectory(
  root: string,
  selectedPath: string | null,
  nodes: readonly TreeNode[],
): string {
  if (selectedPath === null || pathsEqual(selectedPath, root)) return root;
  const node = findTreeNode(nodes, selectedPath);
  if (node?.entry.kind === "directory") return node.entry.path;
  return parentPath(selectedPath) ?? root;
}

export type PasteDecision = "move" | "nothing" | "refused";

/** Whether a cut entry may be pasted into `target`. */
export function pasteDecision(cut: FileTreeEntry | null, target: string): PasteDecision {
  if (cut === null) return "refused";
  if (pathsEqual(parentPath(cut.path), target)) return "nothing";
  if (cut.kind === "directory" && isPathInside(target, cut.path)) return "refused";
  return "move";
}

/** A path as the explorer shows it: relative to the workspace, "." for the root, unchanged outside. */
export function displayRelativePath(path: string, root: string | null): string {
  if (root === null) return path;
  const relative = relativePath(path, root);
  if (relative === null) return path;
  return relative.length === 0 ? "." : relative;
}

/** A path given relative to the workspace, made absolute. */
export function absoluteWorkspacePath(path: string, root: string): string {
  return path.startsWith("/") ? normalizePath(path) : joinPath(root, path);
}

export type FileIconKind = "code" | "image" | "markdown" | "word" | "pdf" | "spreadsheet" | "presentation" | "document";

export const FILE_ICON_BADGES: Partial<Record<FileIconKind, { letter: string; color: string }>> = {
  word: { letter: "W", color: "#2563eb" },
  pdf: { letter: "P", color: "#dc2626" },
  spreadsheet: { letter: "X", color: "#16a34a" },
  presentation: { letter: "P", color: "#ea580c" },
};

const CODE_FILE_NAMES = new Set([
  ".editorconfig", ".env", ".gitattributes", ".gitignore", "cmakelists.txt", "dockerfile", "gemfile", "makefile", "rakefile",
]);

const ICON_EXTENSIONS: [FileIconKind, string[]][] = [
  ["image", ["avif", "bmp", "gif", "heic", "heif", "ico", "jfif", "jpeg", "jpg", "png", "svg", "tif", "tiff", "webp"]],
  ["markdown", ["markdown", "md", "mdown", "mdx", "mkd"]],
  ["word", ["doc", "docm", "docx", "dot", "dotm", "dotx", "odt", "rtf"]],
  ["pdf", ["pdf"]],
  ["spreadsheet", ["csv", "ods", "xls", "xlsb", "xlsm", "xlsx", "xlt", "xltm", "xltx"]],
  ["presentation", ["odp", "pot", "potm", "potx", "pps", "ppsm", "ppsx", "ppt", "pptm", "pptx"]],
  [
    "code",
    [
      "asm", "bat", "c", "cc", "cjs", "cmake", "conf", "cpp", "cs", "css", "cts", "cxx", "dart", "env", "fs", "fsx", "go",
      "gradle", "graphql", "groovy", "gql", "h", "hpp", "htm", "html", "hxx", "ini", "java", "js", "json", "jsonc", "jsx",
      "kt", "kts", "less", "lua", "m", "mjs", "mm", "mts", "php", "pl", "pm", "properties", "proto", "ps1", "py", "pyw",
      "r", "rb", "rs", "s", "sass", "scala", "scss", "sh", "sql", "svelte", "sv", "svh", "swift", "tcl", "toml", "ts",
      "tsx", "vhd", "vhdl", "vue", "xml", "yaml", "yml", "zsh",
    ],
  ],
];

export function fileIconKindForName(name: string): FileIconKind {
  const lower = baseName(name).toLowerCase();
  if (CODE_FILE_NAMES.has(lower)) return "code";
  const dot = lower.lastIndexOf(".");
  if (dot < 0) return "document";
  const extension = lower.slice(dot + 1);
  for (const [kind, extensions] of ICON_EXTENSIONS) if (extensions.includes(extension)) return kind;
  return "document";
}

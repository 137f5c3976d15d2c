// Paths as the interface handles them on Linux: "/" is the only separator and
// names compare exactly, letter case included ("/src/App" and "/src/app" are
// two different folders). Repeated and trailing separators do not make a
// different path.

export function splitPathComponents(path: string): string[] {
  return path.split("/").filter((part) => part.length > 0 && part !== ".");
}

export function isAbsolutePath(path: string): boolean {
  return path.startsWith("/");
}

/** The path with repeated separators, "." components and a trailing "/" removed. */
export function normalizePath(path: string): string {
  const joined = splitPathComponents(path).join("/");
  if (isAbsolutePath(path)) return `/${joined}`;
  return joined;
}

/** Exact component-wise comparison. */
export function pathsEqual(a: string | null | undefined, b: string | null | undefined): boolean {
  if (a == null || b == null) return false;
  if (isAbsolutePath(a) !== isAbsolutePath(b)) return false;
  const left = splitPathComponents(a);
  const right = splitPathComponents(b);
  return left.length === right.length && left.every((part, index) => part === right[index]);
}

/** True when `path` is `ancestor` itself or lies inside it. */
export function isPathInside(path: string, ancestor: string): boolean {
  if (isAbsolutePath(path) !== isAbsolutePath(ancestor)) return false;
  const inner = splitPathComponents(path);
  const outer = splitPathComponents(ancestor);
  return outer.length <= inner.length && outer.every((part, index) => part === inner[index]);
}

export function joinPath(base: string, ...parts: string[]): string {
  return normalizePath([base, ...parts].join("/"));
}

export function baseName(path: string): string {
  const parts = splitPathComponents(path);
  return parts.length > 0 ? parts[parts.length - 1] : "";
}

export function parentPath(path: string): string | null {
  const parts = splitPathComponents(path);
  if (parts.length === 0) return null;
  const parent = parts.slice(0, -1).join("/");
  if (isAbsolutePath(path)) return `/${parent}`;
  return parts.length > 1 ? parent : null;
}

/** `path` relative to `root`, or null when it lies outside. */
export function relativePath(path: string, root: string): string | null {
  if (!isPathInside(path, root)) return null;
  return splitPathComponents(path).slice(splitPathComponents(root).length).join("/");
}

/** `path` moved along with `from` to `to` when it lies inside `from`, else null. */
export function rewritePathUnder(path: string, from: string, to: string): string | null {
  const rest = relativePath(path, from);
  if (rest === null) return null;
  return rest.length === 0 ? to : joinPath(to, rest);
}

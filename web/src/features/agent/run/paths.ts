// Paths the agent reports are workspace-relative inside the workspace; the
// backend commands take absolute ones.

export function isAbsolutePath(path: string): boolean {
  return path.startsWith("/") || path.startsWith("\\\\") || /^[A-Za-z]:[\\/]/.test(path);
}

/** A path joined to the workspace folder unless it is absolute (or there is no folder). */
export function resolveWorkspacePath(path: string, workspacePath: string | null): string {
  if (isAbsolutePath(path) || !workspacePath) return path;
  const base = workspacePath.replace(/[\\/]+$/, "");
  const relative = path.replace(/^\.[\\/]/, "");
  return relative === "." || relative === "" ? base : `${base}/${relative}`;
}

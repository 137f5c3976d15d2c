// The key that names a workspace's session document. It follows the
// backend's rule for Linux so that both sides name the same file: White_Space
// trimmed, trailing "/" dropped while longer than one character, letter case
// and "\" kept, no long-path prefix removed.
import { isWhiteSpaceCodePoint } from "../../../shared/model/white-space";

export const NO_WORKSPACE_KEY = "__no_workspace__";

/** Trims the 25 White_Space code points (not U+FEFF, which `trim` would take). */
export function trimWhiteSpace(text: string): string {
  const points = Array.from(text);
  let start = 0;
  let end = points.length;
  while (start < end && isWhiteSpaceCodePoint(points[start].codePointAt(0)!)) start += 1;
  while (end > start && isWhiteSpaceCodePoint(points[end - 1].codePointAt(0)!)) end -= 1;
  return points.slice(start, end).join("");
}

/** The workspace key of a folder path, or null when nothing is left. */
export function normalizeWorkspacePath(path: string | null | undefined): string | null {
  let key = trimWhiteSpace(path ?? "");
  if (key.length === 0) return null;
  while (key.length > 1 && key.endsWith("/")) key = key.slice(0, -1);
  return key;
}

export function workspaceKeyForAiSessions(path: string | null | undefined): string {
  return normalizeWorkspacePath(path) ?? NO_WORKSPACE_KEY;
}

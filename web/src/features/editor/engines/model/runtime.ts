// Which engine edits a tab, and the runtimes whose input method handling
// breaks the code editor.

/** The major version after the first whole word "Chrome" or "Edg" and a "/", or null. */
export function chromiumMajorVersion(userAgent: string): number | null {
  const match = /\b(?:Chrome|Edg)\/(\d+)/.exec(userAgent);
  return match ? Number(match[1]) : null;
}

/** Chromium 149 or later on Windows, where composition in the code editor fails. */
export function isAffectedWindowsChromiumImeRuntime(userAgent: string): boolean {
  if (!/windows/i.test(userAgent)) return false;
  const version = chromiumMajorVersion(userAgent);
  return version !== null && version >= 149;
}

export type EditorEngineKind = "codemirror" | "textarea" | "largeFile";

/** The engine for a text or diff tab. */
export function chooseEditorEngineKind(
  tab: { kind?: string; largeFile: boolean; languageId: string },
  userAgent: string,
): EditorEngineKind {
  if (tab.largeFile) return "largeFile";
  if (tab.kind !== "diff" && tab.languageId === "plain-text" && isAffectedWindowsChromiumImeRuntime(userAgent)) return "textarea";
  return "codemirror";
}

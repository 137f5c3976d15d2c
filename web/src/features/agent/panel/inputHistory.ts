// The message box's input history, kept per workspace in local storage, and
// the Up/Down browsing through it. No React here.
import { isPlainObject, readStoredJson, writeStoredJson } from "../../../platform/storage";

export const AI_INPUT_HISTORY_BY_WORKSPACE_KEY = "brackwen.aiInputHistoryByWorkspace";
export const AI_INPUT_HISTORY_VERSION = 1;
export const AI_INPUT_HISTORY_LIMIT = 10;

type StoredWorkspaceHistory = { history: string[]; updatedAt: number };
type StoredInputHistory = { version: number; workspaces: Record<string, StoredWorkspaceHistory> };

/** Texts only, trimmed, no blanks, no repeat of the text before, the last 10. */
export function normalizeAiInputHistory(values: unknown): string[] {
  const history: string[] = [];
  if (!Array.isArray(values)) return history;
  for (const value of values) {
    if (typeof value !== "string") continue;
    const text = value.trim();
    if (text && text !== history[history.length - 1]) history.push(text);
  }
  return history.slice(-AI_INPUT_HISTORY_LIMIT);
}

function readStore(): StoredInputHistory {
  const value = readStoredJson(AI_INPUT_HISTORY_BY_WORKSPACE_KEY);
  const empty: StoredInputHistory = { version: AI_INPUT_HISTORY_VERSION, workspaces: {} };
  if (!isPlainObject(value) || value.version !== AI_INPUT_HISTORY_VERSION || !isPlainObject(value.workspaces)) return empty;
  for (const [key, entry] of Object.entries(value.workspaces)) {
    if (!key.trim() || !isPlainObject(entry)) continue;
    empty.workspaces[key] = {
      history: normalizeAiInputHistory(entry.history),
      updatedAt: typeof entry.updatedAt === "number" ? entry.updatedAt : 0,
    };
  }
  return empty;
}

export function readAiInputHistory(workspaceKey: string): string[] {
  return readStore().workspaces[workspaceKey]?.history ?? [];
}

export function saveAiInputHistory(workspaceKey: string, history: readonly string[], now: number = Date.now()): void {
  const store = readStore();
  store.workspaces[workspaceKey] = { history: normalizeAiInputHistory(history), updatedAt: now };
  writeStoredJson(AI_INPUT_HISTORY_BY_WORKSPACE_KEY, store);
}

/** The history with `text` remembered: trimmed, not after an equal entry, the last 10 kept. */
export function appendAiInputHistoryEntry(history: readonly string[], text: string): string[] {
  const entry = text.trim();
  if (!entry || entry === history[history.length - 1]) return [...history];
  return [...history, entry].slice(-AI_INPUT_HISTORY_LIMIT);
}

/** Where Up/Down browsing stands: the index shown (from the end) and the kept draft. */
export type InputHistoryBrowsing = { index: number; draft: string } | null;

export type InputHistoryStep = { text: string; browsing: InputHistoryBrowsing };

/** Whether the caret at `caret` in `text` is on the first (Up) or last (Down) line. */
export function caretOnEdgeLine(text: string, caret: number, direction: "up" | "down"): boolean {
  return direction === "up" ? !text.slice(0, caret).includes("\n") : !text.slice(caret).includes("\n");
}

/**
 * One Up or Down press while the caret is on the edge line: the text to show
 * and the new browsing state, or null when the key does nothing.
 */
export function browseAiInputHistory(
  history: readonly string[],
  browsing: InputHistoryBrowsing,
  current: string,
  direction: "up" | "down",
): InputHistoryStep | null {
  if (direction === "up") {
    if (history.length === 0) return null;
    const draft = browsing ? browsing.draft : current;
    const index = browsing ? Math.min(browsing.index + 1, history.length - 1) : 0;
    return { text: history[history.length - 1 - index], browsing: { index, draft } };
  }
  if (!browsing) return null;
  if (browsing.index === 0) return { text: browsing.draft, browsing: null };
  const index = browsing.index - 1;
  return { text: history[history.length - 1 - index], browsing: { index, draft: browsing.draft } };
}

// The in-file find bar's state: query, case switch, match count and the
// active match, with wrapping navigation and the status text.
import { i18nMessage, type TranslationMessage } from "../../../../shared/i18n/model/translate";
import type { EditorSelectionContext } from "../../engines/types";

export type FindBarState = {
  open: boolean;
  query: string;
  caseSensitive: boolean;
  replaceOpen: boolean;
  replacement: string;
  matchCount: number;
  /** The active match (0-based), or -1 before the first Enter. */
  active: number;
  /** Raised each time the bar opens, so the input focuses and selects. */
  focusSignal: number;
  replacedCount: number | null;
};

export const CLOSED_FIND_BAR: FindBarState = {
  open: false,
  query: "",
  caseSensitive: false,
  replaceOpen: false,
  replacement: "",
  matchCount: 0,
  active: -1,
  focusSignal: 0,
  replacedCount: null,
};

/** The index after a step: the first Enter lands on the first match, the first Shift+Enter on the last; both wrap. */
export function stepMatchIndex(active: number, count: number, direction: 1 | -1): number {
  if (count <= 0) return -1;
  if (active < 0 || active >= count) return direction === 1 ? 0 : count - 1;
  return (active + direction + count) % count;
}

/** A selection that becomes the query: one line, not empty, not truncated. */
export function queryFromSelection(selection: EditorSelectionContext | null): string | null {
  if (!selection || selection.truncated || selection.text === "" || /[\r\n]/.test(selection.text)) return null;
  return selection.text;
}

/** The bar's status line. */
export function findBarStatus(state: Pick<FindBarState, "query" | "matchCount" | "active" | "replacedCount">): TranslationMessage {
  if (state.replacedCount !== null) return i18nMessage("editor.replacedCount", { count: state.replacedCount });
  if (state.query === "") return i18nMessage("editor.searchCurrentFile");
  if (state.active < 0) return i18nMessage("editor.matchCount", { count: state.matchCount });
  return i18nMessage("editor.matchPosition", { current: state.active + 1, count: state.matchCount });
}

/** Ctrl or Cmd with F or G, without Alt and Shift. */
export function isFindShortcut(event: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }): boolean {
  const key = event.key.toLowerCase();
  return (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && (key === "f" || key === "g");
}

// The search row of the rich view: a literal query, a Case toggle, the active
// match's number and the total; Enter and Shift+Enter move, Escape closes.
// Opening it again remounts it (a new key) with the new query.
import type { Editor } from "@tiptap/core";
import { type KeyboardEvent as ReactKeyboardEvent, useEffect, useRef, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { clearMarkdownSearch, type MarkdownSearchState, markdownSearchState, moveMarkdownSearch, setMarkdownSearch } from "./markdown-search";

/** Scrolls the active match to the middle of its scroll container. */
function revealActiveMatch(editor: Editor, state: MarkdownSearchState): void {
  const match = state.matches[state.active];
  if (!match) return;
  const { node } = editor.view.domAtPos(match.from);
  const element = node instanceof Element ? node : node.parentElement;
  element?.scrollIntoView?.({ block: "center", inline: "nearest" });
}

/** The query a selection gives: single-line and not blank, else null. */
export function searchQueryFromSelection(text: string): string | null {
  return text.trim() !== "" && !/[\r\n]/.test(text) ? text : null;
}

export function MarkdownSearchRow({ editor, initialQuery, onClose }: { editor: Editor; initialQuery: string; onClose: () => void }) {
  const { t } = useI18n();
  const [query, setQuery] = useState(initialQuery);
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [state, setState] = useState<MarkdownSearchState>(() => markdownSearchState(editor.state));
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  // Every change of the search state (a query, a move, an edit) reaches the row through the editor.
  useEffect(() => {
    const refresh = () => setState(markdownSearchState(editor.state));
    editor.on("transaction", refresh);
    return () => {
      editor.off("transaction", refresh);
    };
  }, [editor]);

  useEffect(() => {
    revealActiveMatch(editor, setMarkdownSearch(editor.view, query, caseSensitive));
  }, [caseSensitive, editor, query]);

  useEffect(() => () => clearMarkdownSearch(editor.view), [editor]);

  const move = (delta: number) => {
    revealActiveMatch(editor, moveMarkdownSearch(editor.view, delta));
  };

  const onKeyDown = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      move(event.shiftKey ? -1 : 1);
    } else if (event.key === "Escape") {
      event.preventDefault();
      onClose();
    }
  };

  const total = state.matches.length;
  const current = state.active + 1;
  const title = query === "" ? t("editor.searchCurrentFile") : total === 0 ? t("editor.markdown.noMatches") : t("editor.markdown.searchResults", { current, total });
  return (
    <div className="markdown-search-row" role="search">
      <input
        ref={input}
        type="search"
        value={query}
        aria-label={t("editor.searchCurrentFile")}
        placeholder={t("editor.searchCurrentFile")}
        onChange={(event) => setQuery(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <button type="button" aria-pressed={caseSensitive} onClick={() => setCaseSensitive((value) => !value)}>
        {t("editor.markdown.matchCase")}
      </button>
      <span className="markdown-search-count" title={title} data-testid="markdown-search-count">
        {total === 0 ? (query === "" ? "" : t("editor.markdown.noMatches")) : `${current}/${total}`}
      </span>
      <button type="button" aria-label={t("editor.markdown.previousMatch")} disabled={total === 0} onClick={() => move(-1)}>
        ↑
      </button>
      <button type="button" aria-label={t("editor.markdown.nextMatch")} disabled={total === 0} onClick={() => move(1)}>
        ↓
      </button>
      <button type="button" aria-label={t("editor.markdown.closeSearch")} onClick={onClose}>
        ×
      </button>
    </div>
  );
}

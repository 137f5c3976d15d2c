// The find and replace bar above a text editor.
import { type KeyboardEvent as ReactKeyboardEvent, useEffect, useRef } from "react";
import { useI18n } from "../../../shared/i18n/I18nProvider";
import { findBarStatus } from "./model/find-state";
import type { EditorFind } from "./useEditorFind";

export function EditorPaneFindBar({ find, replaceAllowed }: { find: EditorFind; replaceAllowed: boolean }) {
  const { t } = useI18n();
  const input = useRef<HTMLInputElement>(null);
  const { state } = find;

  useEffect(() => {
    if (!state.open) return;
    input.current?.focus();
    input.current?.select();
  }, [state.open, state.focusSignal]);

  if (!state.open) return null;
  const status = findBarStatus(state);

  const onKeyDown = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      find.step(event.shiftKey ? -1 : 1);
    } else if (event.key === "Escape") {
      event.preventDefault();
      find.close(true);
    }
  };

  return (
    <div className="editor-find-bar" role="search" aria-label={t("editor.find")}>
      <div className="editor-find-row">
        <button type="button" className="editor-find-toggle" aria-expanded={state.replaceOpen} aria-label={t("editor.toggleReplace")} title={t("editor.toggleReplace")} onClick={find.toggleReplace}>
          {state.replaceOpen ? "▾" : "▸"}
        </button>
        <input
          ref={input}
          className="editor-find-input"
          aria-label={t("editor.find")}
          placeholder={t("editor.find.placeholder")}
          value={state.query}
          onChange={(event) => find.setQuery(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <label className="editor-find-case">
          <input type="checkbox" checked={state.caseSensitive} onChange={find.toggleCase} />
          {t("editor.case")}
        </label>
        <button type="button" aria-label={t("editor.findPrevious")} title={t("editor.findPrevious")} onClick={() => find.step(-1)}>
          ↑
        </button>
        <button type="button" aria-label={t("editor.findNext")} title={t("editor.findNext")} onClick={() => find.step(1)}>
          ↓
        </button>
        <span className="editor-find-status" role="status">
          {t(status.key, status.params)}
        </span>
        <button type="button" aria-label={t("editor.closeFind")} title={t("editor.closeFind")} onClick={() => find.close(true)}>
          ×
        </button>
      </div>
      {state.replaceOpen && (
        <div className="editor-find-row">
          <input
            className="editor-find-input"
            aria-label={t("editor.replace.placeholder")}
            placeholder={t("editor.replace.placeholder")}
            value={state.replacement}
            disabled={!replaceAllowed}
            onChange={(event) => find.setReplacement(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                find.replaceAll();
              } else if (event.key === "Escape") {
                event.preventDefault();
                find.close(true);
              }
            }}
          />
          <button type="button" disabled={!replaceAllowed || state.query === ""} onClick={find.replaceAll}>
            {t("editor.replaceAll")}
          </button>
        </div>
      )}
    </div>
  );
}

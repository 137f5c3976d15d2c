// The explorer's search as React state, and Ctrl+Shift+F, which focuses the
// field (taking a one-line editor selection as the query) and runs a search.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { i18nMessage, type StatusMessage } from "../../shared/i18n/model/translate";
import { createWorkspaceSearch } from "./search";

/** A selection the editors report; null until editor engines exist. */
export type EditorSelectionText = () => string | null;

export function isWorkspaceSearchShortcut(event: KeyboardEvent): boolean {
  return event.ctrlKey && event.shiftKey && !event.altKey && !event.metaKey && event.key.toLowerCase() === "f";
}

export function useWorkspaceSearch(options: {
  workspacePath: string | null;
  setStatus: (status: StatusMessage) => void;
  /** Closes menus and panels before the field takes the focus. */
  onShortcut: () => void;
  editorSelection?: EditorSelectionText;
}) {
  const [search] = useState(() => createWorkspaceSearch());
  const { workspacePath, setStatus } = options;
  useLayoutEffect(() => {
    search.configure({ root: () => workspacePath, setStatus });
  }, [search, workspacePath, setStatus]);
  const state = useSyncExternalStore(search.subscribe, search.state);
  const latest = useRef(options);
  useLayoutEffect(() => {
    latest.current = options;
  });
  const [field, setField] = useState<HTMLInputElement | null>(null);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!isWorkspaceSearchShortcut(event)) return;
      event.preventDefault();
      event.stopPropagation();
      const { workspacePath: root, setStatus: report, onShortcut, editorSelection } = latest.current;
      onShortcut();
      if (root === null) return report(i18nMessage("status.openWorkspaceFirst"));
      const selected = editorSelection?.() ?? null;
      if (selected !== null && !selected.includes("\n") && selected.trim().length > 0) search.updateQuery(selected);
      requestAnimationFrame(() => {
        field?.focus();
        field?.select();
      });
      if (search.state().query.trim().length > 0) void search.run();
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [field, search]);

  return {
    ...state,
    run: () => void search.run(),
    updateQuery: search.updateQuery,
    reset: search.reset,
    setField,
  };
}

export type WorkspaceSearchView = ReturnType<typeof useWorkspaceSearch>;

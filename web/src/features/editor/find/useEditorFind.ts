// The find bar of one editor pane as React state over the pane's engine.
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { EditorEngine } from "../engines/types";
import { CLOSED_FIND_BAR, queryFromSelection, stepMatchIndex, type FindBarState } from "./model/find-state";

export type EditorFind = {
  state: FindBarState;
  open(): void;
  close(focusEditor: boolean): void;
  setQuery(query: string): void;
  toggleCase(): void;
  toggleReplace(): void;
  setReplacement(text: string): void;
  step(direction: 1 | -1): void;
  replaceAll(): void;
  /** The workspace search was cleared: the open query marks again, else a result highlight goes. */
  reapply(): void;
};

export function useEditorFind(engine: () => EditorEngine | null, replaceAllowed: boolean): EditorFind {
  const [state, setState] = useState<FindBarState>(CLOSED_FIND_BAR);
  const latest = useRef(state);
  useLayoutEffect(() => {
    latest.current = state;
  });

  const searchAgain = useCallback(
    (next: FindBarState): FindBarState => {
      const matches = engine()?.selectMatch(next.query, next.caseSensitive, -1) ?? [];
      return { ...next, matchCount: matches.length, active: -1, replacedCount: null };
    },
    [engine],
  );

  const open = useCallback(() => {
    const query = queryFromSelection(engine()?.getSelection() ?? null);
    setState((previous) =>
      searchAgain({ ...previous, open: true, query: query ?? previous.query, focusSignal: previous.focusSignal + 1 }),
    );
  }, [engine, searchAgain]);

  const close = useCallback(
    (focusEditor: boolean) => {
      const current = engine();
      current?.selectMatch("", false, -1);
      setState((previous) => (previous.open ? { ...previous, open: false, matchCount: 0, active: -1, replacedCount: null } : previous));
      if (focusEditor) current?.focus();
    },
    [engine],
  );

  const setQuery = useCallback((query: string) => setState((previous) => searchAgain({ ...previous, query })), [searchAgain]);
  const toggleCase = useCallback(() => setState((previous) => searchAgain({ ...previous, caseSensitive: !previous.caseSensitive })), [searchAgain]);
  const toggleReplace = useCallback(() => setState((previous) => ({ ...previous, replaceOpen: !previous.replaceOpen })), []);
  const setReplacement = useCallback((replacement: string) => setState((previous) => ({ ...previous, replacement })), []);

  const step = useCallback(
    (direction: 1 | -1) => {
      setState((previous) => {
        const active = stepMatchIndex(previous.active, previous.matchCount, direction);
        const matches = engine()?.selectMatch(previous.query, previous.caseSensitive, active) ?? [];
        return { ...previous, matchCount: matches.length, active: matches.length === 0 ? -1 : active, replacedCount: null };
      });
    },
    [engine],
  );

  const replaceAll = useCallback(() => {
    const previous = latest.current;
    if (!replaceAllowed || previous.query === "") return;
    // The replacement runs once, outside the state updater, which React may call twice.
    const count = engine()?.replaceAll(previous.query, previous.replacement, previous.caseSensitive) ?? 0;
    const searched = { ...searchAgain(previous), replacedCount: count };
    latest.current = searched;
    setState(searched);
  }, [engine, replaceAllowed, searchAgain]);

  const reapply = useCallback(() => {
    setState((previous) => {
      if (previous.open && previous.query !== "") return searchAgain(previous);
      engine()?.clearSearchHighlight();
      return previous;
    });
  }, [engine, searchAgain]);

  return useMemo(
    () => ({ state, open, close, setQuery, toggleCase, toggleReplace, setReplacement, step, replaceAll, reapply }),
    [state, open, close, setQuery, toggleCase, toggleReplace, setReplacement, step, replaceAll, reapply],
  );
}

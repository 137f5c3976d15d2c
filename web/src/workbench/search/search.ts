// The workspace search: query, results and a request counter so that only the
// newest search may change the results, the loading flag or the status line.
import { searchText } from "../../platform/bridge/commands";
import type { TextSearchHit } from "../../platform/bridge/records";
import { errorI18nMessage, i18nMessage, type StatusMessage } from "../../shared/i18n/model/translate";

export const SEARCH_MAX_RESULTS = 200;
export const SEARCH_VISIBLE_RESULTS = 80;

export type WorkspaceSearchState = {
  query: string;
  resultsQuery: string;
  results: TextSearchHit[];
  loading: boolean;
  /** Raised whenever the query is emptied; editors drop their highlights. */
  clearSignal: number;
  /** Raised when a search starts; the results section opens. */
  startSignal: number;
};

export const INITIAL_WORKSPACE_SEARCH_STATE: WorkspaceSearchState = {
  query: "",
  resultsQuery: "",
  results: [],
  loading: false,
  clearSignal: 0,
  startSignal: 0,
};

export type WorkspaceSearch = {
  state(): WorkspaceSearchState;
  run(query?: string): Promise<void>;
  updateQuery(text: string): void;
  /** Clears query and results; `cancel` also drops a running search's answer. */
  reset(cancel: boolean): void;
  subscribe(listener: (state: WorkspaceSearchState) => void): () => void;
  /** Replaces where searches run and where their status goes. */
  configure(options: WorkspaceSearchOptions): void;
};

export type WorkspaceSearchOptions = {
  root: () => string | null;
  setStatus: (status: StatusMessage) => void;
};

export function createWorkspaceSearch(
  initial: WorkspaceSearchOptions = { root: () => null, setStatus: () => undefined },
): WorkspaceSearch {
  let options = initial;
  let state = INITIAL_WORKSPACE_SEARCH_STATE;
  let counter = 0;
  const listeners = new Set<(state: WorkspaceSearchState) => void>();
  const set = (change: Partial<WorkspaceSearchState>) => {
    state = { ...state, ...change };
    for (const listener of [...listeners]) listener(state);
  };

  return {
    state: () => state,
    async run(text = state.query) {
      const query = text.trim();
      const ticket = ++counter;
      const root = options.root();
      if (root === null || query.length === 0) {
        set({ results: [], resultsQuery: "", loading: false });
        return;
      }
      set({ loading: true, startSignal: state.startSignal + 1 });
      options.setStatus(i18nMessage("status.searchingWorkspace"));
      try {
        const results = await searchText({ root, query, caseSensitive: false, maxResults: SEARCH_MAX_RESULTS });
        if (ticket !== counter) return;
        set({ results, resultsQuery: query, loading: false });
        options.setStatus(i18nMessage("status.foundMatches", { count: results.length }));
      } catch (error) {
        if (ticket !== counter) return;
        set({ loading: false });
        options.setStatus(errorI18nMessage(error));
      }
    },
    updateQuery(text) {
      const blank = text.trim().length === 0;
      if (state.loading || blank) counter += 1;
      const change: Partial<WorkspaceSearchState> = { query: text, loading: false };
      if (blank) Object.assign(change, { results: [], resultsQuery: "", clearSignal: state.clearSignal + 1 });
      set(change);
    },
    reset(cancel) {
      if (cancel) counter += 1;
      set({ query: "", resultsQuery: "", results: [], loading: cancel ? false : state.loading });
    },
    configure(next) {
      options = next;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// Pane kinds whose scripts load on demand can start loading early: at once
// when a document of their kind is being opened (so the scripts load while
// its file is read), or at an idle time once one is likely to be opened. Each
// kind registers its loaders at start-up; a kind without them loads when its
// first pane is shown, and nothing here is required for a pane to work.

export type PaneKindLoading = {
  /** Starts loading the kind's scripts now. */
  startLoading?: () => void;
  /** Readies the kind at the next idle time; the result cancels what has not started. */
  prepareWhenIdle?: () => () => void;
};

const loadings = new Map<string, PaneKindLoading>();

export function registerPaneKindLoading(kind: string, loading: PaneKindLoading): void {
  loadings.set(kind, loading);
}

export function startPaneKindLoading(kind: string): void {
  loadings.get(kind)?.startLoading?.();
}

export function preparePaneKindWhenIdle(kind: string): () => void {
  return loadings.get(kind)?.prepareWhenIdle?.() ?? (() => undefined);
}

// Views of one document share their scroll ratio: a view reports at most once
// per animation frame, changes under 0.002 are ignored, and nothing is
// reported while a split is being resized. Views of the same tab hear each
// other's ratios through the channel below.

export const SCROLL_RATIO_EPSILON = 0.002;

/** Whether a split resizer is being dragged: views hold back their ratios meanwhile. */
export const editorSplitResizing = { current: false };

type Listener = (ratio: number, source: object) => void;
const listeners = new Map<string, Set<Listener>>();

export function subscribeScrollRatio(tabId: string, listener: Listener): () => void {
  let set = listeners.get(tabId);
  if (!set) listeners.set(tabId, (set = new Set()));
  set.add(listener);
  return () => {
    set.delete(listener);
    if (set.size === 0) listeners.delete(tabId);
  };
}

export function publishScrollRatio(tabId: string, ratio: number, source: object): void {
  for (const listener of [...(listeners.get(tabId) ?? [])]) listener(ratio, source);
}

/** A view's reporter: coalesced to one report per frame, small changes and resizes dropped. */
export function createScrollRatioReporter(
  report: (ratio: number) => void,
  resizing: () => boolean,
  schedule: (run: () => void) => void = (run) => void requestAnimationFrame(run),
): (ratio: number) => void {
  let pending: number | null = null;
  let last: number | null = null;
  let scheduled = false;
  return (ratio) => {
    if (resizing() || !Number.isFinite(ratio)) return;
    pending = Math.min(1, Math.max(0, ratio));
    if (scheduled) return;
    scheduled = true;
    schedule(() => {
      scheduled = false;
      const value = pending;
      pending = null;
      if (value === null || resizing()) return;
      if (last !== null && Math.abs(value - last) < SCROLL_RATIO_EPSILON) return;
      last = value;
      report(value);
    });
  };
}

/** The scroll position of an element as 0..1 of its vertical range. */
export function scrollRatioOf(element: HTMLElement): number {
  const range = element.scrollHeight - element.clientHeight;
  return range > 0 ? Math.min(1, Math.max(0, element.scrollTop / range)) : 0;
}

/** Scrolls an element to a ratio of its vertical range, only when it moves by more than 1 px. */
export function applyScrollRatio(element: HTMLElement, ratio: number): void {
  const range = element.scrollHeight - element.clientHeight;
  if (range <= 0) return;
  const top = Math.min(1, Math.max(0, ratio)) * range;
  if (Math.abs(element.scrollTop - top) > 1) element.scrollTop = top;
}

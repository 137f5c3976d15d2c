// The change, scroll and selection listeners every engine keeps.
import type { EditorChange, EditorSelectionContext } from "./types";

export class ListenerSet<T> {
  private readonly listeners = new Set<(value: T) => void>();

  add(listener: (value: T) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  emit(value: T): void {
    for (const listener of [...this.listeners]) listener(value);
  }

  clear(): void {
    this.listeners.clear();
  }
}

export class EngineListeners {
  readonly change = new ListenerSet<EditorChange>();
  readonly scroll = new ListenerSet<number>();
  readonly selection = new ListenerSet<EditorSelectionContext | null>();

  clear(): void {
    this.change.clear();
    this.scroll.clear();
    this.selection.clear();
  }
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

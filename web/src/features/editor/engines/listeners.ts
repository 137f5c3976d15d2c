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

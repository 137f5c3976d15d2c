// The text area's own undo and redo stacks of text and selection.

export type TextareaSnapshot = { content: string; selectionStart: number; selectionEnd: number };

/** At most this many undo steps are kept; the oldest go first. */
export const TEXTAREA_UNDO_LIMIT = 100;

function same(a: TextareaSnapshot, b: TextareaSnapshot): boolean {
  return a.content === b.content && a.selectionStart === b.selectionStart && a.selectionEnd === b.selectionEnd;
}

export class TextareaHistory {
  private undoStack: TextareaSnapshot[] = [];
  private redoStack: TextareaSnapshot[] = [];

  /** Records the state before an edit; any new edit clears the redo steps. */
  record(before: TextareaSnapshot): void {
    this.redoStack = [];
    const top = this.undoStack[this.undoStack.length - 1];
    if (top && same(top, before)) return;
    this.undoStack.push(before);
    if (this.undoStack.length > TEXTAREA_UNDO_LIMIT) this.undoStack.shift();
  }

  /** The state to go back to from `current`, or null. */
  undo(current: TextareaSnapshot): TextareaSnapshot | null {
    const previous = this.undoStack.pop();
    if (!previous) return null;
    this.redoStack.push(current);
    return previous;
  }

  redo(current: TextareaSnapshot): TextareaSnapshot | null {
    const next = this.redoStack.pop();
    if (!next) return null;
    this.undoStack.push(current);
    return next;
  }

  clear(): void {
    this.undoStack = [];
    this.redoStack = [];
  }

  get undoDepth(): number {
    return this.undoStack.length;
  }

  get redoDepth(): number {
    return this.redoStack.length;
  }
}

/** The line-number column width: max(2, digits of the line count) characters plus 22 px. */
export function lineNumberColumnWidth(lineCount: number): string {
  return `calc(${Math.max(2, String(Math.max(1, lineCount)).length)}ch + 22px)`;
}

/** A computed line height in pixels: font size × 1.4 when it is not a number; font size 14 when absent. */
export function effectiveLineHeight(lineHeight: string, fontSize: string): number {
  const height = parseFloat(lineHeight);
  if (Number.isFinite(height)) return height;
  const size = parseFloat(fontSize);
  return (Number.isFinite(size) ? size : 14) * 1.4;
}

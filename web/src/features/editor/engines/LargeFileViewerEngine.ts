// The large-file viewer: one chunk of a file too large to load, read-only,
// in a focusable preformatted block. No cursor, selection or dirty state.
// Find matches are drawn as marks in the block, the one jumped to as active.
// The chunk is drawn as blocks of whole lines that the browser skips while
// out of view: laid out as one text, a chunk of a megabyte held the page for
// a second or more each time one was shown.
import { EngineListeners } from "./listeners";
import { applyScrollRatio, scrollRatioOf } from "../../../workbench/panes/model/scroll-sync";
import { findOccurrences, offsetOfPosition, searchResultEnd, textMatches } from "./model/text";
import { EMPTY_EDITOR_DOCUMENT, type EditorChange, type EditorDocument, type EditorEngine, type EditorPosition, type EditorSelectionContext, type TextMatch } from "./types";

/** Marks drawn at most, around the active one: a one-letter query can match every other character of a chunk. */
export const LARGE_FILE_DRAWN_MATCHES = 5_000;

/** Characters of the chunk per block, about: blocks end after a line break, so a longer line stays whole. */
export const LARGE_FILE_PIECE_CHARS = 16 * 1024;

/** Ranges of the chunk text drawn as matches, and which one is active. */
type DrawnMatches = { ranges: { start: number; end: number }[]; active: number };

const NO_MATCHES: DrawnMatches = { ranges: [], active: -1 };

export class LargeFileViewerEngine implements EditorEngine {
  private block: HTMLPreElement | null = null;
  private document: EditorDocument = EMPTY_EDITOR_DOCUMENT;
  private readonly listeners = new EngineListeners();
  private drawn: DrawnMatches = NO_MATCHES;
  /** The text the block shows (its marks' text included). */
  private shown: string | null = null;

  mount(host: HTMLElement): void {
    const block = document.createElement("pre");
    block.className = "large-file-viewer";
    block.tabIndex = 0;
    block.addEventListener("scroll", this.onScroll);
    host.append(block);
    this.block = block;
    this.show();
  }

  destroy(): void {
    this.block?.removeEventListener("scroll", this.onScroll);
    this.block?.remove();
    this.block = null;
    this.listeners.clear();
  }

  setDocument(document: EditorDocument): void {
    this.document = document;
    this.drawn = NO_MATCHES;
    this.show();
    if (this.block) this.block.scrollTop = 0;
  }

  syncDocumentContent(document: EditorDocument): void {
    // Another chunk: the marks of the old text mean nothing in it.
    if (document.content !== this.document.content) this.drawn = NO_MATCHES;
    this.document = document;
    this.show();
  }

  getDocument(): EditorDocument {
    return this.document;
  }

  getValue(): string {
    return this.document.content;
  }

  focus(): void {
    this.block?.focus();
  }

  getCursorPosition(): EditorPosition | null {
    return null;
  }

  positionAtClientPoint(): EditorPosition | null {
    return null;
  }

  getSelection(): EditorSelectionContext | null {
    return null;
  }

  insertText(): void {}

  goToPosition(line: number): void {
    const block = this.block;
    if (!block) return;
    const lines = Math.max(1, this.document.content.split("\n").length);
    applyScrollRatio(block, (line - 1) / lines);
    block.focus();
  }

  highlightSearchResult(position: EditorPosition, query: string): void {
    const text = this.document.content;
    const start = offsetOfPosition(text, position.line, position.column);
    const end = searchResultEnd(text, start, query);
    if (end > start) {
      this.draw({ ranges: [{ start, end }], active: 0 });
      this.revealActive(position.line);
    } else {
      this.draw(NO_MATCHES);
      this.goToPosition(position.line);
    }
  }

  clearSearchHighlight(): void {
    this.draw(NO_MATCHES);
  }

  getScrollRatio(): number {
    return this.block ? scrollRatioOf(this.block) : 0;
  }

  setScrollRatio(ratio: number): void {
    if (this.block) applyScrollRatio(this.block, ratio);
  }

  markClean(): void {}

  isDirty(): boolean {
    return false;
  }

  setKeymapPreset(): void {}

  search(query: string, caseSensitive: boolean): TextMatch[] {
    const offsets = findOccurrences(this.document.content, query, caseSensitive);
    this.draw(drawnMatches(offsets, query.length, 0));
    return textMatches(this.document.content, offsets);
  }

  selectMatch(query: string, caseSensitive: boolean, active: number): TextMatch[] {
    const offsets = findOccurrences(this.document.content, query, caseSensitive);
    const matches = textMatches(this.document.content, offsets);
    this.draw(drawnMatches(offsets, query.length, active));
    if (matches[active]) this.revealActive(matches[active].line);
    return matches;
  }

  replaceAll(): number {
    return 0;
  }

  onDidChange(listener: (change: EditorChange) => void): () => void {
    return this.listeners.change.add(listener);
  }

  onDidScroll(listener: (ratio: number) => void): () => void {
    return this.listeners.scroll.add(listener);
  }

  onDidSelectionChange(listener: (selection: EditorSelectionContext | null) => void): () => void {
    return this.listeners.selection.add(listener);
  }

  private show(): void {
    if (this.block && this.shown !== this.document.content) this.render();
  }

  private draw(drawn: DrawnMatches): void {
    if (drawn.ranges.length === 0 && this.drawn.ranges.length === 0) return;
    this.drawn = drawn;
    this.render();
  }

  /** The chunk as blocks of lines, with a `mark` around each drawn match (split where it crosses blocks). */
  private render(): void {
    const block = this.block;
    if (!block) return;
    const text = this.document.content;
    const { ranges, active } = this.drawn;
    const fragment = document.createDocumentFragment();
    let next = 0;
    for (const [start, end] of linePieces(text, LARGE_FILE_PIECE_CHARS)) {
      const piece = document.createElement("div");
      piece.className = "large-file-piece";
      // The size a skipped block takes: its lines, its longest line in characters.
      const size = pieceSize(text, start, end);
      piece.style.setProperty("--lines", String(size.lines));
      piece.style.setProperty("--columns", String(size.columns));
      let at = start;
      while (next < ranges.length && ranges[next].start < end) {
        const from = Math.max(at, ranges[next].start);
        const to = Math.min(end, ranges[next].end);
        if (from > at) piece.append(text.slice(at, from));
        if (to > from) {
          const mark = document.createElement("mark");
          mark.className = next === active ? "large-file-match active" : "large-file-match";
          mark.textContent = text.slice(from, to);
          piece.append(mark);
          at = to;
        }
        if (ranges[next].end > end) break;
        next += 1;
      }
      if (at < end) piece.append(text.slice(at, end));
      fragment.append(piece);
    }
    block.replaceChildren(fragment);
    this.shown = text;
  }

  /** Scrolls the active mark into the middle of the view (its line as the fallback). */
  private revealActive(line: number): void {
    const block = this.block;
    const mark = block?.querySelector<HTMLElement>("mark.large-file-match.active");
    if (!block || !mark || typeof mark.scrollIntoView !== "function") {
      this.goToPosition(line);
      return;
    }
    // WebKit does not scroll to a mark in a block it skips while out of view:
    // the block is drawn for the jump, and stays drawn while in view.
    const piece = mark.closest<HTMLElement>(".large-file-piece");
    piece?.style.setProperty("content-visibility", "visible");
    mark.scrollIntoView({ block: "center", inline: "nearest" });
    piece?.style.removeProperty("content-visibility");
    block.focus({ preventScroll: true });
  }

  private readonly onScroll = () => {
    if (this.block) this.listeners.scroll.emit(scrollRatioOf(this.block));
  };
}

/** The ranges to draw: every match when few, else the window of them around the active one. */
function drawnMatches(offsets: readonly number[], length: number, active: number): DrawnMatches {
  if (offsets.length === 0 || length === 0) return NO_MATCHES;
  const current = Math.min(Math.max(0, active), offsets.length - 1);
  const first = Math.max(0, Math.min(current - Math.floor(LARGE_FILE_DRAWN_MATCHES / 2), offsets.length - LARGE_FILE_DRAWN_MATCHES));
  const last = Math.min(offsets.length, first + LARGE_FILE_DRAWN_MATCHES);
  const ranges = offsets.slice(first, last).map((start) => ({ start, end: start + length }));
  return { ranges, active: current - first };
}

/** The chunk cut after a line break near every `size` characters: [start, end) offsets, one empty piece for an empty text. */
export function linePieces(text: string, size: number): [number, number][] {
  const pieces: [number, number][] = [];
  let start = 0;
  do {
    let end = text.length;
    if (start + size < text.length) {
      const before = text.lastIndexOf("\n", start + size - 1);
      const after = before >= start ? before : text.indexOf("\n", start + size);
      end = after < 0 ? text.length : after + 1;
    }
    pieces.push([start, end]);
    start = end;
  } while (start < text.length);
  return pieces;
}

/** The lines of `text` between the offsets, and the longest of them in characters. */
function pieceSize(text: string, start: number, end: number): { lines: number; columns: number } {
  let lines = 0;
  let columns = 0;
  let lineStart = start;
  for (let at = text.indexOf("\n", start); at >= 0 && at < end; at = text.indexOf("\n", at + 1)) {
    lines += 1;
    columns = Math.max(columns, at - lineStart);
    lineStart = at + 1;
  }
  if (lineStart < end) {
    lines += 1;
    columns = Math.max(columns, end - lineStart);
  }
  return { lines: Math.max(1, lines), columns };
}

// The large-file viewer: one chunk of a file too large to load, read-only,
// in a focusable preformatted block. No cursor, selection or dirty state.
import { applyScrollRatio, EngineListeners, scrollRatioOf } from "./listeners";
import { findOccurrences, textMatches } from "./text";
import { EMPTY_EDITOR_DOCUMENT, type EditorChange, type EditorDocument, type EditorEngine, type EditorPosition, type EditorSelectionContext, type TextMatch } from "./types";

export class LargeFileViewerEngine implements EditorEngine {
  private block: HTMLPreElement | null = null;
  private document: EditorDocument = EMPTY_EDITOR_DOCUMENT;
  private readonly listeners = new EngineListeners();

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
    this.show();
    if (this.block) this.block.scrollTop = 0;
  }

  syncDocumentContent(document: EditorDocument): void {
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

  highlightSearchResult(position: EditorPosition): void {
    this.goToPosition(position.line);
  }

  clearSearchHighlight(): void {}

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
    return textMatches(this.document.content, findOccurrences(this.document.content, query, caseSensitive));
  }

  selectMatch(query: string, caseSensitive: boolean, active: number): TextMatch[] {
    const matches = this.search(query, caseSensitive);
    if (matches[active]) this.goToPosition(matches[active].line);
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
    if (this.block && this.block.textContent !== this.document.content) this.block.textContent = this.document.content;
  }

  private readonly onScroll = () => {
    if (this.block) this.listeners.scroll.emit(scrollRatioOf(this.block));
  };
}

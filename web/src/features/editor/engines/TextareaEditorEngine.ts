// The text area engine: a plain text area with a line-number column, its own
// undo stack and soft tabs, for runtimes where the code editor's input method
// handling fails. Key maps do not apply.
import { indentText, outdentText } from "../model/keymaps";
import { EngineListeners } from "./listeners";
import { applyScrollRatio, scrollRatioOf } from "../../../workbench/panes/model/scroll-sync";
import { findOccurrences, offsetOfPosition, positionOfOffset, replaceOccurrences, searchResultEnd, selectionContext, textMatches } from "./model/text";
import { textareaOffsetAtPoint } from "./textarea-point";
import { effectiveLineHeight, lineNumberColumnWidth, TextareaHistory, type TextareaSnapshot } from "./model/textarea-history";
import { EMPTY_EDITOR_DOCUMENT, type EditorChange, type EditorDocument, type EditorEngine, type EditorPosition, type EditorSelectionContext, type TextMatch } from "./types";

export class TextareaEditorEngine implements EditorEngine {
  private root: HTMLDivElement | null = null;
  private gutter: HTMLDivElement | null = null;
  private area: HTMLTextAreaElement | null = null;
  private document: EditorDocument = EMPTY_EDITOR_DOCUMENT;
  private cleanText = "";
  private readonly history = new TextareaHistory();
  private readonly listeners = new EngineListeners();
  private beforeInput: TextareaSnapshot | null = null;
  private lineCount = 0;

  constructor(private readonly readOnly = false) {}

  mount(host: HTMLElement): void {
    const root = document.createElement("div");
    root.className = "textarea-engine";
    const gutter = document.createElement("div");
    gutter.className = "textarea-engine-gutter";
    gutter.setAttribute("aria-hidden", "true");
    const area = document.createElement("textarea");
    area.className = "textarea-engine-input";
    area.spellcheck = false;
    area.wrap = "soft";
    area.readOnly = this.readOnly;
    root.append(gutter, area);
    host.append(root);
    this.root = root;
    this.gutter = gutter;
    this.area = area;
    area.addEventListener("beforeinput", this.onBeforeInput);
    area.addEventListener("input", this.onInput);
    area.addEventListener("keydown", this.onKeyDown);
    area.addEventListener("scroll", this.onScroll);
    area.addEventListener("select", this.onSelect);
    area.addEventListener("keyup", this.onSelect);
    area.addEventListener("mouseup", this.onSelect);
    this.showDocument();
  }

  destroy(): void {
    const area = this.area;
    if (area) {
      area.removeEventListener("beforeinput", this.onBeforeInput);
      area.removeEventListener("input", this.onInput);
      area.removeEventListener("keydown", this.onKeyDown);
      area.removeEventListener("scroll", this.onScroll);
      area.removeEventListener("select", this.onSelect);
      area.removeEventListener("keyup", this.onSelect);
      area.removeEventListener("mouseup", this.onSelect);
    }
    this.listeners.clear();
    this.root?.remove();
    this.root = this.gutter = this.area = null;
  }

  setDocument(document: EditorDocument): void {
    this.document = document;
    this.cleanText = document.content;
    this.history.clear();
    this.showDocument();
  }

  syncDocumentContent(document: EditorDocument): void {
    this.document = document;
    const area = this.area;
    if (!area || area.value === document.content) return;
    const { selectionStart, selectionEnd } = area;
    area.value = document.content;
    area.setSelectionRange(Math.min(selectionStart, area.value.length), Math.min(selectionEnd, area.value.length));
    this.renderLineNumbers();
  }

  getDocument(): EditorDocument {
    return { ...this.document, content: this.getValue() };
  }

  getValue(): string {
    return this.area ? this.area.value : this.document.content;
  }

  focus(): void {
    this.area?.focus();
  }

  getCursorPosition(): EditorPosition | null {
    return this.area ? positionOfOffset(this.area.value, this.area.selectionEnd) : null;
  }

  positionAtClientPoint(x: number, y: number): EditorPosition | null {
    const area = this.area;
    if (!area) return null;
    const offset = textareaOffsetAtPoint(area, x, y);
    return offset === null ? null : positionOfOffset(area.value, offset);
  }

  getSelection(): EditorSelectionContext | null {
    const area = this.area;
    return area ? selectionContext(this.document.path, area.value, area.selectionStart, area.selectionEnd) : null;
  }

  insertText(text: string): void {
    const area = this.area;
    if (!area || this.readOnly) return;
    const { selectionStart, selectionEnd, value } = area;
    this.applyEdit({ content: value.slice(0, selectionStart) + text + value.slice(selectionEnd), selectionStart: selectionStart + text.length, selectionEnd: selectionStart + text.length });
  }

  goToPosition(line: number, column: number): void {
    const area = this.area;
    if (!area) return;
    const offset = offsetOfPosition(area.value, line, column);
    area.setSelectionRange(offset, offset);
    this.centreLine(positionOfOffset(area.value, offset).line);
    area.focus();
  }

  highlightSearchResult(position: EditorPosition, query: string): void {
    const area = this.area;
    if (!area) return;
    const start = offsetOfPosition(area.value, position.line, position.column);
    area.setSelectionRange(start, searchResultEnd(area.value, start, query));
    this.centreLine(position.line);
  }

  clearSearchHighlight(): void {
    const area = this.area;
    if (area) area.setSelectionRange(area.selectionEnd, area.selectionEnd);
  }

  getScrollRatio(): number {
    return this.area ? scrollRatioOf(this.area) : 0;
  }

  setScrollRatio(ratio: number): void {
    if (this.area) applyScrollRatio(this.area, ratio);
  }

  markClean(): void {
    this.cleanText = this.getValue();
  }

  isDirty(): boolean {
    return this.getValue() !== this.cleanText;
  }

  setKeymapPreset(): void {
    // The text area keeps the platform's own keys.
  }

  search(query: string, caseSensitive: boolean): TextMatch[] {
    return this.selectMatch(query, caseSensitive, 0);
  }

  selectMatch(query: string, caseSensitive: boolean, active: number): TextMatch[] {
    const text = this.getValue();
    const offsets = findOccurrences(text, query, caseSensitive);
    const target = offsets[active];
    if (this.area && target !== undefined) {
      this.area.setSelectionRange(target, target + query.length);
      this.centreLine(positionOfOffset(text, target).line);
    }
    return textMatches(text, offsets);
  }

  replaceAll(query: string, replacement: string, caseSensitive: boolean): number {
    const area = this.area;
    if (!area || this.readOnly) return 0;
    const result = replaceOccurrences(area.value, query, replacement, caseSensitive);
    if (result.count > 0) this.applyEdit({ content: result.text, selectionStart: 0, selectionEnd: 0 });
    return result.count;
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

  /** How many undo steps are kept (tests). */
  get undoDepth(): number {
    return this.history.undoDepth;
  }

  private snapshot(): TextareaSnapshot {
    const area = this.area!;
    return { content: area.value, selectionStart: area.selectionStart, selectionEnd: area.selectionEnd };
  }

  private restore(snapshot: TextareaSnapshot): void {
    const area = this.area!;
    area.value = snapshot.content;
    area.setSelectionRange(snapshot.selectionStart, snapshot.selectionEnd);
    this.changed();
  }

  /** An edit made by the engine itself: recorded for undo, then applied. */
  private applyEdit(next: TextareaSnapshot): void {
    this.history.record(this.snapshot());
    this.restore(next);
  }

  private changed(): void {
    this.renderLineNumbers();
    this.listeners.change.emit({ content: this.getValue(), dirty: this.isDirty() });
  }

  private showDocument(): void {
    const area = this.area;
    if (!area) return;
    area.value = this.document.content;
    area.setSelectionRange(0, 0);
    this.renderLineNumbers();
  }

  private renderLineNumbers(): void {
    const gutter = this.gutter;
    if (!gutter || !this.area) return;
    const count = this.area.value.split("\n").length;
    gutter.style.width = lineNumberColumnWidth(count);
    if (count === this.lineCount) return;
    this.lineCount = count;
    gutter.textContent = Array.from({ length: count }, (_, index) => String(index + 1)).join("\n");
  }

  private centreLine(line: number): void {
    const area = this.area;
    if (!area) return;
    const style = getComputedStyle(area);
    const height = effectiveLineHeight(style.lineHeight, style.fontSize);
    area.scrollTop = Math.max(0, (line - 1) * height - area.clientHeight / 2 + height / 2);
    this.onScroll();
  }

  private readonly onBeforeInput = () => {
    if (this.area) this.beforeInput = this.snapshot();
  };

  private readonly onInput = () => {
    if (this.beforeInput) this.history.record(this.beforeInput);
    this.beforeInput = null;
    this.changed();
  };

  private readonly onScroll = () => {
    if (this.gutter && this.area) this.gutter.scrollTop = this.area.scrollTop;
    this.listeners.scroll.emit(this.getScrollRatio());
  };

  private readonly onSelect = () => this.listeners.selection.emit(this.getSelection());

  private readonly onKeyDown = (event: KeyboardEvent) => {
    const area = this.area;
    if (!area) return;
    const mod = (event.ctrlKey || event.metaKey) && !event.altKey;
    const key = event.key.toLowerCase();
    if (mod && key === "z" && !event.shiftKey) {
      event.preventDefault();
      const previous = this.history.undo(this.snapshot());
      if (previous) this.restore(previous);
    } else if (mod && (key === "y" || (key === "z" && event.shiftKey))) {
      event.preventDefault();
      const next = this.history.redo(this.snapshot());
      if (next) this.restore(next);
    } else if (event.key === "Tab" && !event.ctrlKey && !event.altKey && !event.metaKey && !this.readOnly) {
      event.preventDefault();
      const edit = event.shiftKey ? outdentText(area.value, area.selectionStart, area.selectionEnd) : indentText(area.value, area.selectionStart, area.selectionEnd);
      if (edit.text !== area.value) this.applyEdit({ content: edit.text, selectionStart: edit.start, selectionEnd: edit.end });
    }
  };
}

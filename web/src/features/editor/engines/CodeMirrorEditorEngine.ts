// The code editor engine: the CodeMirror view with language packages, the
// preset's key bindings, grammar highlighting and the find marks.
import { history } from "@codemirror/commands";
import { bracketMatching, foldGutter, indentOnInput, indentUnit, syntaxHighlighting } from "@codemirror/language";
import { highlightSelectionMatches } from "@codemirror/search";
import { type ChangeSet, Compartment, EditorSelection, EditorState, type Extension, Prec, type Text } from "@codemirror/state";
import {
  crosshairCursor,
  drawSelection,
  dropCursor,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  rectangularSelection,
} from "@codemirror/view";
import { treeSitterHighlightPlugin } from "../grammar/plugin";
import { isTreeSitterGrammar } from "../../../workbench/documents/model/languages";
import { keyBindingsForPreset, type KeymapPreset } from "../model/keymaps";
import { diffLineBackgrounds, findMatchField, inputJumpGuard, languageSupportFor, lineSeparatorOf, setFindMatches, syntaxClassStyle } from "./codemirror-extensions";
import { EngineListeners } from "./listeners";
import { applyScrollRatio, scrollRatioOf } from "../../../workbench/panes/model/scroll-sync";
import { findOccurrences, searchResultEnd, selectionContext, textMatches } from "./model/text";
import { EMPTY_EDITOR_DOCUMENT, type EditorChange, type EditorDocument, type EditorEngine, type EditorPosition, type EditorSelectionContext, type TextMatch } from "./types";

/** At most this many other occurrences of the selection are highlighted. */
export const MAX_OCCURRENCE_HIGHLIGHTS = 1_000;

export type CodeMirrorEngineOptions = { keymapPreset?: KeymapPreset; autocorrect?: boolean; readOnly?: boolean };

export class CodeMirrorEditorEngine implements EditorEngine {
  private view: EditorView | null = null;
  private document: EditorDocument = EMPTY_EDITOR_DOCUMENT;
  /** The clean text: as the editor's document while mounted (compared by structure, shared parts at once), else as text. */
  private cleanText = "";
  private cleanDoc: Text | null = null;
  /**
   * The document's text as one string, kept for the document it was made
   * from, and the changes made since: a file of many megabytes is joined
   * from its lines once, and each later value is the earlier one with the
   * changes spliced in.
   */
  private value: { doc: Text; text: string; changes: ChangeSet | null; changedDoc: Text | null } | null = null;
  private preset: KeymapPreset;
  private readonly keys = new Compartment();
  private readonly language = new Compartment();
  private readonly grammar = new Compartment();
  private readonly editable = new Compartment();
  private readonly listeners = new EngineListeners();
  private composingChange = false;
  private compositionFrame = 0;
  private languageLoad = 0;
  private readOnly: boolean;

  constructor(private readonly options: CodeMirrorEngineOptions = {}) {
    this.preset = options.keymapPreset ?? "default";
    this.readOnly = options.readOnly ?? false;
  }

  mount(host: HTMLElement): void {
    this.view = new EditorView({ state: this.createState(this.document), parent: host });
    this.rememberDocument(this.document.content);
    this.view.scrollDOM.addEventListener("scroll", this.onScroll);
    this.loadLanguage();
  }

  destroy(): void {
    if (this.compositionFrame) cancelAnimationFrame(this.compositionFrame);
    this.compositionFrame = 0;
    this.listeners.clear();
    this.view?.scrollDOM.removeEventListener("scroll", this.onScroll);
    this.view?.destroy();
    this.view = null;
    this.value = null;
    this.cleanDoc = null;
  }

  /** Whether the document is shown read-only (diffs, read-only files). */
  setReadOnly(readOnly: boolean): void {
    this.readOnly = readOnly;
    this.view?.dispatch({ effects: this.editable.reconfigure(this.editableExtensions()) });
  }

  setDocument(document: EditorDocument): void {
    this.document = document;
    this.cleanText = document.content;
    this.composingChange = false;
    if (!this.view) return;
    this.view.setState(this.createState(document));
    this.rememberDocument(document.content);
    this.loadLanguage();
  }

  /** The new state's document is `content`, line for line, and clean. */
  private rememberDocument(content: string): void {
    const doc = this.view!.state.doc;
    this.value = { doc, text: content, changes: null, changedDoc: null };
    this.cleanDoc = doc;
  }

  syncDocumentContent(document: EditorDocument): void {
    const grammarChanged = document.treeSitterGrammar !== this.document.treeSitterGrammar || document.languageId !== this.document.languageId;
    this.document = document;
    const view = this.view;
    if (!view) return;
    // Compared as the editor's lines (each break one character), so offsets are document positions.
    // With LF breaks the text is already that, and the same text handed back is seen at once.
    const lf = view.state.lineBreak === "\n";
    const current = lf ? this.getValue() : view.state.doc.toString();
    const next = lf ? document.content : view.state.toText(document.content).toString();
    if (current !== next) {
      // Replace only the differing middle, so the selection and history survive.
      let prefix = 0;
      const limit = Math.min(current.length, next.length);
      while (prefix < limit && current.charCodeAt(prefix) === next.charCodeAt(prefix)) prefix++;
      let suffix = 0;
      while (suffix < limit - prefix && current.charCodeAt(current.length - 1 - suffix) === next.charCodeAt(next.length - 1 - suffix)) suffix++;
      view.dispatch({
        changes: { from: prefix, to: current.length - suffix, insert: next.slice(prefix, next.length - suffix) },
      });
    }
    if (grammarChanged) {
      view.dispatch({ effects: this.grammar.reconfigure(this.grammarExtensions(document)) });
      this.loadLanguage();
    }
  }

  getDocument(): EditorDocument {
    return { ...this.document, content: this.getValue() };
  }

  getValue(): string {
    const view = this.view;
    if (!view) return this.document.content;
    const doc = view.state.doc;
    const value = this.value;
    if (value?.doc === doc) return value.text;
    // Joined with the document's own line separator, so CRLF files stay CRLF.
    // With LF breaks, document positions are offsets in the text, so the
    // changes since the last value can be spliced into it.
    const text =
      value && value.changedDoc === doc && value.changes && view.state.lineBreak === "\n"
        ? spliceChanges(value.text, value.changes)
        : view.state.sliceDoc();
    this.value = { doc, text, changes: null, changedDoc: null };
    return text;
  }

  /** The text as the editor's lines joined by single breaks, the space document positions count in. */
  private documentText(): string {
    const view = this.view!;
    return view.state.lineBreak === "\n" ? this.getValue() : view.state.doc.toString();
  }

  /** Follows a change of the document, so that the next value can be spliced from the last one. */
  private trackChange(changes: ChangeSet, before: Text, after: Text): void {
    const value = this.value;
    if (!value) return;
    if (value.doc === before && value.changes === null) this.value = { ...value, changes, changedDoc: after };
    else if (value.changedDoc === before && value.changes) this.value = { ...value, changes: value.changes.compose(changes), changedDoc: after };
    else this.value = null;
  }

  focus(): void {
    this.view?.focus();
  }

  getCursorPosition(): EditorPosition | null {
    if (!this.view) return null;
    const head = this.view.state.selection.main.head;
    const line = this.view.state.doc.lineAt(head);
    return { line: line.number, column: head - line.from + 1 };
  }

  positionAtClientPoint(x: number, y: number): EditorPosition | null {
    if (!this.view) return null;
    const offset = this.view.posAtCoords({ x, y });
    if (offset === null) return null;
    const line = this.view.state.doc.lineAt(offset);
    return { line: line.number, column: offset - line.from + 1 };
  }

  getSelection(): EditorSelectionContext | null {
    if (!this.view) return null;
    const { from, to } = this.view.state.selection.main;
    if (from === to) return null;
    return selectionContext(this.document.path, this.documentText(), from, to);
  }

  insertText(text: string): void {
    const view = this.view;
    if (!view || this.readOnly) return;
    view.dispatch(view.state.replaceSelection(text), { userEvent: "input.paste", scrollIntoView: true });
  }

  private offsetOf(line: number, column: number): number {
    const doc = this.view!.state.doc;
    const target = doc.line(Math.min(Math.max(1, line), doc.lines));
    return Math.min(target.to, target.from + Math.max(0, column - 1));
  }

  goToPosition(line: number, column: number): void {
    const view = this.view;
    if (!view) return;
    const offset = this.offsetOf(line, column);
    view.dispatch({ selection: EditorSelection.cursor(offset), effects: EditorView.scrollIntoView(offset, { y: "center" }) });
    view.focus();
  }

  highlightSearchResult(position: EditorPosition, query: string): void {
    const view = this.view;
    if (!view) return;
    const start = this.offsetOf(position.line, position.column);
    const end = searchResultEnd(this.documentText(), start, query);
    view.dispatch({ selection: EditorSelection.range(start, end), effects: EditorView.scrollIntoView(start, { y: "center" }) });
  }

  clearSearchHighlight(): void {
    const view = this.view;
    if (!view) return;
    view.dispatch({ selection: EditorSelection.cursor(view.state.selection.main.head), effects: setFindMatches.of({ ranges: [], active: -1 }) });
  }

  getScrollRatio(): number {
    return this.view ? scrollRatioOf(this.view.scrollDOM) : 0;
  }

  setScrollRatio(ratio: number): void {
    if (this.view) applyScrollRatio(this.view.scrollDOM, ratio);
  }

  markClean(): void {
    if (this.view) this.cleanDoc = this.view.state.doc;
    else this.cleanText = this.getValue();
  }

  isDirty(): boolean {
    // Documents share the lines an edit did not touch, so this compares only what changed.
    if (this.view && this.cleanDoc) return !this.view.state.doc.eq(this.cleanDoc);
    return this.getValue() !== this.cleanText;
  }

  setKeymapPreset(preset: KeymapPreset): void {
    this.preset = preset;
    this.view?.dispatch({ effects: this.keys.reconfigure(this.keyExtensions()) });
  }

  search(query: string, caseSensitive: boolean): TextMatch[] {
    return this.selectMatch(query, caseSensitive, 0);
  }

  /** Marks the matches of a query with one active; selects and scrolls to the active one when it is not negative. */
  selectMatch(query: string, caseSensitive: boolean, active: number): TextMatch[] {
    const view = this.view;
    const text = view ? this.documentText() : this.getValue();
    const offsets = findOccurrences(text, query, caseSensitive);
    if (view) {
      const ranges = offsets.map((from) => ({ from, to: from + query.length }));
      const effects = [setFindMatches.of({ ranges, active })];
      const target = ranges[active];
      if (target) view.dispatch({ effects: [...effects, EditorView.scrollIntoView(target.from, { y: "center" })], selection: EditorSelection.range(target.from, target.to) });
      else view.dispatch({ effects });
    }
    return textMatches(text, offsets);
  }

  replaceAll(query: string, replacement: string, caseSensitive: boolean): number {
    const view = this.view;
    if (!view || this.readOnly) return 0;
    const text = this.documentText();
    const offsets = findOccurrences(text, query, caseSensitive);
    if (offsets.length === 0) return 0;
    view.dispatch({
      changes: offsets.map((from) => ({ from, to: from + query.length, insert: replacement })),
      effects: setFindMatches.of({ ranges: [], active: -1 }),
      userEvent: "input.replace.all",
    });
    return offsets.length;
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

  private readonly onScroll = () => this.listeners.scroll.emit(this.getScrollRatio());

  private reportChange(): void {
    this.listeners.change.emit({ content: this.getValue(), dirty: this.isDirty() });
  }

  /** A change made while composing is reported once composition has ended, checked each frame. */
  private waitForCompositionEnd(): void {
    if (this.compositionFrame) return;
    const check = () => {
      this.compositionFrame = 0;
      if (!this.view || !this.composingChange) return;
      if (this.view.composing) {
        this.compositionFrame = requestAnimationFrame(check);
        return;
      }
      this.composingChange = false;
      this.reportChange();
    };
    this.compositionFrame = requestAnimationFrame(check);
  }

  private keyExtensions(): Extension {
    return Prec.highest(keymap.of(keyBindingsForPreset(this.preset)));
  }

  private editableExtensions(): Extension {
    return [EditorState.readOnly.of(this.readOnly), EditorView.editable.of(!this.readOnly)];
  }

  private grammarExtensions(document: EditorDocument): Extension {
    return isTreeSitterGrammar(document.treeSitterGrammar) ? treeSitterHighlightPlugin(document.treeSitterGrammar) : [];
  }

  /** Loads the document's language package and installs it unless a newer document came first. */
  private loadLanguage(): void {
    const load = ++this.languageLoad;
    const languageId = this.document.languageId;
    void languageSupportFor(languageId).then(
      (support) => {
        if (load !== this.languageLoad || !this.view) return;
        this.view.dispatch({ effects: this.language.reconfigure(support ?? []) });
      },
      (error: unknown) => console.warn(`Language package for ${languageId} failed to load`, error),
    );
  }

  private createState(document: EditorDocument): EditorState {
    const extensions: Extension[] = [
      lineNumbers(),
      highlightActiveLineGutter(),
      highlightActiveLine(),
      history(),
      foldGutter(),
      drawSelection(),
      dropCursor(),
      rectangularSelection(),
      crosshairCursor(),
      // A Makefile recipe line must start with a tab, so there indenting
      // inserts one.
      indentUnit.of(document.languageId === "makefile" ? "\t" : "  "),
      EditorState.tabSize.of(2),
      EditorState.lineSeparator.of(lineSeparatorOf(document.content)),
      EditorState.allowMultipleSelections.of(true),
      indentOnInput(),
      bracketMatching(),
      highlightSelectionMatches({ maxMatches: MAX_OCCURRENCE_HIGHLIGHTS }),
      findMatchField,
      EditorView.lineWrapping,
      syntaxHighlighting(syntaxClassStyle),
      inputJumpGuard,
      this.keys.of(this.keyExtensions()),
      this.language.of([]),
      this.grammar.of(this.grammarExtensions(document)),
      this.editable.of(this.editableExtensions()),
      EditorView.updateListener.of((update) => {
        if (update.docChanged) {
          this.trackChange(update.changes, update.startState.doc, update.state.doc);
          if (update.view.composing) {
            this.composingChange = true;
            this.waitForCompositionEnd();
          } else {
            this.composingChange = false;
            this.reportChange();
          }
        }
        if (update.selectionSet) this.listeners.selection.emit(this.getSelection());
      }),
    ];
    if (document.kind === "diff") extensions.push(diffLineBackgrounds);
    if (this.options.autocorrect) extensions.push(EditorView.contentAttributes.of({ autocorrect: "on" }));
    return EditorState.create({ doc: document.content, extensions });
  }
}

/** `text` with the changes applied (their positions being offsets in it, their insertions joined by LF). */
function spliceChanges(text: string, changes: ChangeSet): string {
  const parts: string[] = [];
  let at = 0;
  changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    if (fromA > at) parts.push(text.slice(at, fromA));
    if (inserted.length > 0) parts.push(inserted.toString());
    at = toA;
  });
  if (at < text.length) parts.push(text.slice(at));
  // One flat string: later slices and comparisons need not walk a chain of joins.
  return parts.join("");
}

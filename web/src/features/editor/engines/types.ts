// The one interface the pane drives every editor engine through.
import type { KeymapPreset } from "../model/keymaps";

export type EditorDocument = {
  id: string;
  path: string;
  name: string;
  kind: string;
  languageId: string;
  treeSitterGrammar: string | null;
  content: string;
  encoding: string;
};

export const EMPTY_EDITOR_DOCUMENT: EditorDocument = {
  id: "empty",
  path: "",
  name: "Untitled",
  kind: "file",
  languageId: "plain-text",
  treeSitterGrammar: null,
  content: "",
  encoding: "utf-8",
};

/** The longest selection text handed to the agent. */
export const MAX_SELECTION_CONTEXT_LENGTH = 12_000;

export type EditorSelectionContext = {
  path: string;
  text: string;
  startOffset: number;
  endOffset: number;
  startLine: number;
  startColumn: number;
  endLine: number;
  endColumn: number;
  truncated: boolean;
  originalLength: number;
};

export type EditorPosition = { line: number; column: number };
export type TextMatch = { line: number; column: number; preview: string };
export type EditorChange = { content: string; dirty: boolean };

export interface EditorEngine {
  mount(host: HTMLElement): void;
  destroy(): void;
  setDocument(document: EditorDocument): void;
  syncDocumentContent(document: EditorDocument): void;
  getDocument(): EditorDocument;
  getValue(): string;
  focus(): void;
  getCursorPosition(): EditorPosition | null;
  positionAtClientPoint(x: number, y: number): EditorPosition | null;
  getSelection(): EditorSelectionContext | null;
  insertText(text: string): void;
  goToPosition(line: number, column: number): void;
  highlightSearchResult(position: EditorPosition, query: string): void;
  clearSearchHighlight(): void;
  getScrollRatio(): number;
  setScrollRatio(ratio: number): void;
  markClean(): void;
  isDirty(): boolean;
  setKeymapPreset(preset: KeymapPreset): void;
  search(query: string, caseSensitive: boolean): TextMatch[];
  /** Marks the matches with the one at `active` selected and scrolled to; returns them all. */
  selectMatch(query: string, caseSensitive: boolean, active: number): TextMatch[];
  replaceAll(query: string, replacement: string, caseSensitive: boolean): number;
  onDidChange(listener: (change: EditorChange) => void): () => void;
  onDidScroll(listener: (ratio: number) => void): () => void;
  onDidSelectionChange(listener: (selection: EditorSelectionContext | null) => void): () => void;
}

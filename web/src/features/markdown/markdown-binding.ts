// Binds a rich editor to the tab's text: text from elsewhere goes in without
// undo history or a change report, and the editor's output comes out through
// the source keeper, so an untouched document never changes by a byte.
import type { Editor } from "@tiptap/core";
import { canonicalMarkdownOutput, markdownDocumentNode, markdownManagerOf, writeMarkdownOutput } from "./markdown-document";
import { type CanonicalMarkdown, MarkdownSourceKeeper, sameOutput } from "./source-snapshot";
import type { WrittenMarkdown } from "./written-markdown";

/** Marks the transactions that carry text from elsewhere. */
export const EXTERNAL_TEXT_META = "markdownExternalText";

export class MarkdownEditorBinding {
  readonly keeper: MarkdownSourceKeeper;
  private applyingExternal = false;
  private ready = false;
  // The text the editor last took in or reported; the same text coming back
  // from the store needs no reading.
  private known: string | null = null;
  private readonly onUpdate = () => this.report();

  constructor(
    private readonly editor: Editor,
    private readonly onChange: (text: string) => void,
    canonical?: CanonicalMarkdown,
  ) {
    // The editor's own schema and writer give the canonical form, so that the
    // reading made for it is the one the document is then built from.
    this.keeper = new MarkdownSourceKeeper(canonical ?? ((text) => canonicalMarkdownOutput(text, editor)));
    editor.on("update", this.onUpdate);
  }

  dispose(): void {
    this.editor.off("update", this.onUpdate);
  }

  /** The editor's Markdown output. */
  output(): string {
    return this.written().text;
  }

  /** The editor's output block by block: after an edit only the edited blocks are written. */
  written(): WrittenMarkdown {
    return writeMarkdownOutput(markdownManagerOf(this.editor), this.editor.state.doc);
  }

  /**
   * Applies the tab's text. When it reads to what the editor already holds the
   * document is left alone (cursor and history kept); else it replaces the
   * document without an undo step and without a change report.
   */
  applyText(text: string, dirty: boolean): void {
    if (this.ready && text === this.known) return;
    this.known = text;
    const snapshot = this.keeper.applyExternal(text, dirty);
    this.ready = true;
    if (sameOutput(snapshot.markdown, this.written())) return;
    const { state } = this.editor;
    const doc = markdownDocumentNode(state.schema, markdownManagerOf(this.editor), text);
    const tr = state.tr.replaceWith(0, state.doc.content.size, doc.content).setMeta("addToHistory", false).setMeta(EXTERNAL_TEXT_META, true);
    this.applyingExternal = true;
    try {
      this.editor.view.dispatch(tr);
    } finally {
      this.applyingExternal = false;
    }
  }

  /** The saved text of a clean tab. */
  setClean(saved: string): void {
    this.keeper.setClean(saved);
  }

  /** Reports the editor's output when it changed; returns the reported text or null. */
  report(): string | null {
    const text = this.keeper.change(this.written(), { ready: this.ready, applyingExternal: this.applyingExternal });
    if (text !== null) {
      this.known = text;
      this.onChange(text);
    }
    return text;
  }
}

// Grammar highlighting in the code editor: the text is parsed a short while
// after the last change (reusing the previous tree), never while an input
// method composes, and the marks are mapped through the edits made in
// between. Captures are collected for the visible part of the text with a
// margin, again when the view scrolls, so long files stay quick to edit.
import type { Range, Text } from "@codemirror/state";
import { Decoration, type DecorationSet, type EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";
import type { TreeSitterGrammar } from "../../../workbench/documents/model/languages";
import type { GrammarMark } from "./model/captures";
import { treeEditsOf } from "./edits";
import { DocumentHighlighter } from "./highlighter";
import { loadGrammar, MAX_TREE_SITTER_DOCUMENT_LENGTH } from "./runtime";

/** The wait after the last change before the text is parsed again. */
export const PARSE_DEBOUNCE_MS = 80;

/**
 * Reads the text for the parser a line at a time: a re-parse reads only what
 * changed, and the node texts the query predicates ask for stay short reads.
 */
export function lineReader(doc: Text): (index: number) => string {
  return (index) => {
    if (index >= doc.length) return "";
    const line = doc.lineAt(index);
    return line.to < doc.length ? doc.sliceString(index, line.to + 1) : doc.sliceString(index, line.to);
  };
}

/** Characters beyond the visible text whose marks are collected too. */
const VIEWPORT_MARGIN = 4_000;

const markDecorations = new Map<string, Decoration>();

function markDecoration(className: string): Decoration {
  let decoration = markDecorations.get(className);
  if (!decoration) {
    decoration = Decoration.mark({ class: className });
    markDecorations.set(className, decoration);
  }
  return decoration;
}

/** The decorations of sorted marks. */
export function grammarDecorations(marks: readonly GrammarMark[]): DecorationSet {
  const ranges: Range<Decoration>[] = marks.map((mark) => markDecoration(mark.className).range(mark.from, mark.to));
  return Decoration.set(ranges, true);
}

export function treeSitterHighlightPlugin(grammar: TreeSitterGrammar) {
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet = Decoration.none;
      private highlighter: DocumentHighlighter | null = null;
      private timer: ReturnType<typeof setTimeout> | null = null;
      private generation = 0;
      private waitingForComposition = false;
      private destroyed = false;
      private covered = { from: 0, to: 0 };

      constructor(private readonly view: EditorView) {
        view.contentDOM.addEventListener("compositionend", this.onCompositionEnd);
        this.schedule();
      }

      update(update: ViewUpdate) {
        if (update.docChanged) {
          this.decorations = this.decorations.map(update.changes);
          this.highlighter?.edit(treeEditsOf(update.changes, update.startState.doc));
          this.covered = { from: update.changes.mapPos(this.covered.from, -1), to: update.changes.mapPos(this.covered.to, 1) };
          this.schedule();
        } else if (update.viewportChanged && this.highlighter?.parsed && this.timer === null && this.outsideCovered()) {
          // Scrolled beyond the text whose marks were collected: collect them from the same tree.
          this.decorations = grammarDecorations(this.collect());
        }
      }

      destroy() {
        this.destroyed = true;
        this.generation += 1;
        if (this.timer !== null) clearTimeout(this.timer);
        this.view.contentDOM.removeEventListener("compositionend", this.onCompositionEnd);
        this.highlighter?.dispose();
        this.highlighter = null;
      }

      private outsideCovered(): boolean {
        const { from, to } = this.view.viewport;
        return from < this.covered.from || to > this.covered.to;
      }

      /** The marks around the visible text; records the range they cover. */
      private collect(): GrammarMark[] {
        const length = this.view.state.doc.length;
        const from = Math.max(0, this.view.viewport.from - VIEWPORT_MARGIN);
        const to = Math.min(length, this.view.viewport.to + VIEWPORT_MARGIN);
        this.covered = { from, to };
        return this.highlighter ? this.highlighter.marks(length, { from, to }) : [];
      }

      private readonly onCompositionEnd = () => {
        if (!this.waitingForComposition) return;
        this.waitingForComposition = false;
        this.schedule();
      };

      private schedule() {
        if (this.timer !== null) clearTimeout(this.timer);
        // A newer schedule voids the results of any parse still running.
        this.generation += 1;
        this.timer = setTimeout(() => {
          this.timer = null;
          this.parse();
        }, PARSE_DEBOUNCE_MS);
      }

      private parse() {
        if (this.destroyed) return;
        if (this.view.composing) {
          this.waitingForComposition = true;
          return;
        }
        const generation = this.generation;
        if (this.view.state.doc.length > MAX_TREE_SITTER_DOCUMENT_LENGTH) {
          this.highlighter?.dispose();
          this.apply(generation, []);
          return;
        }
        loadGrammar(grammar).then(
          (loaded) => {
            if (this.destroyed || generation !== this.generation) return;
            if (this.highlighter?.loaded !== loaded) {
              this.highlighter?.dispose();
              this.highlighter = new DocumentHighlighter(loaded);
            }
            this.highlighter.parse(lineReader(this.view.state.doc));
            this.apply(generation, this.collect());
          },
          // A grammar that cannot load leaves the text plain; the load is tried again on the next parse.
          () => this.apply(generation, []),
        );
      }

      private apply(generation: number, marks: GrammarMark[]) {
        if (this.destroyed || generation !== this.generation) return;
        this.decorations = grammarDecorations(marks);
        // An empty transaction redraws with the new decorations.
        this.view.dispatch({});
      }
    },
    { decorations: (plugin) => plugin.decorations },
  );
}

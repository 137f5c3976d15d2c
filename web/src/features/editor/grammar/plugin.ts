// Grammar highlighting in the code editor: the whole text is parsed a short
// while after the last change, never while an input method composes, and the
// marks are mapped through the edits made in between.
import { type Extension, type Range } from "@codemirror/state";
import { Decoration, type DecorationSet, type EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";
import type { TreeSitterGrammar } from "../languages";
import type { GrammarMark } from "./captures";
import { highlightGrammarText, MAX_TREE_SITTER_DOCUMENT_LENGTH } from "./runtime";

/** The wait after the last change before the text is parsed again. */
export const PARSE_DEBOUNCE_MS = 80;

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

export function treeSitterHighlightPlugin(grammar: TreeSitterGrammar): Extension {
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet = Decoration.none;
      private timer: ReturnType<typeof setTimeout> | null = null;
      private generation = 0;
      private waitingForComposition = false;
      private destroyed = false;

      constructor(private readonly view: EditorView) {
        view.contentDOM.addEventListener("compositionend", this.onCompositionEnd);
        this.schedule();
      }

      update(update: ViewUpdate) {
        if (!update.docChanged) return;
        this.decorations = this.decorations.map(update.changes);
        this.schedule();
      }

      destroy() {
        this.destroyed = true;
        this.generation += 1;
        if (this.timer !== null) clearTimeout(this.timer);
        this.view.contentDOM.removeEventListener("compositionend", this.onCompositionEnd);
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
        const text = this.view.state.doc.toString();
        const generation = this.generation;
        if (text.length > MAX_TREE_SITTER_DOCUMENT_LENGTH) {
          this.apply(generation, []);
          return;
        }
        highlightGrammarText(grammar, text).then(
          (marks) => this.apply(generation, marks),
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

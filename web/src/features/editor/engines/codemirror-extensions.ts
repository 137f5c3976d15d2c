// Pieces of the code editor's configuration: syntax classes, language
// packages (loaded on demand), find matches, diff line backgrounds and the
// input guard.
import { HighlightStyle, type LanguageSupport } from "@codemirror/language";
import { EditorSelection, EditorState, type Range, RangeSetBuilder, StateEffect, StateField } from "@codemirror/state";
import { Decoration, type DecorationSet, EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";
import { tags } from "@lezer/highlight";

/** The language packages' highlighting drawn with the same classes as the grammars. */
export const syntaxClassStyle = HighlightStyle.define([
  { tag: [tags.comment, tags.lineComment, tags.blockComment, tags.docComment], class: "cm-ts-comment" },
  { tag: [tags.keyword, tags.controlKeyword, tags.definitionKeyword, tags.moduleKeyword, tags.operatorKeyword, tags.modifier, tags.self, tags.tagName, tags.attributeName, tags.processingInstruction], class: "cm-ts-keyword" },
  { tag: [tags.string, tags.special(tags.string), tags.regexp, tags.character, tags.attributeValue], class: "cm-ts-string" },
  { tag: [tags.number, tags.integer, tags.float, tags.bool, tags.null, tags.atom, tags.constant(tags.name)], class: "cm-ts-number" },
  { tag: [tags.typeName, tags.className, tags.namespace, tags.standard(tags.typeName), tags.heading], class: "cm-ts-type" },
  { tag: [tags.function(tags.variableName), tags.function(tags.propertyName), tags.macroName, tags.propertyName], class: "cm-ts-function" },
]);

/** The language package of a language id, loaded lazily; null for languages without one. */
export async function languageSupportFor(languageId: string): Promise<LanguageSupport | null> {
  switch (languageId) {
    case "javascript":
      return (await import("@codemirror/lang-javascript")).javascript({ jsx: true, typescript: true });
    case "c":
    case "cpp":
      return (await import("@codemirror/lang-cpp")).cpp();
    case "html":
      return (await import("@codemirror/lang-html")).html();
    case "json":
      return (await import("@codemirror/lang-json")).json();
    case "markdown":
      return (await import("@codemirror/lang-markdown")).markdown();
    case "yaml":
      return (await import("@codemirror/lang-yaml")).yaml();
    default:
      return null;
  }
}

/**
 * The line separator that keeps a text byte for byte: CRLF when every line
 * ends so, else LF (a stray CR stays part of its line).
 */
export function lineSeparatorOf(text: string): string {
  const crlf = occurrences(text, "\r\n");
  if (crlf === 0) return "\n";
  return occurrences(text, "\n") === crlf && occurrences(text, "\r") === crlf ? "\r\n" : "\n";
}

/** How often `part` occurs in `text`, counted without cutting the text into pieces (files can be megabytes). */
function occurrences(text: string, part: string): number {
  let count = 0;
  for (let at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + part.length)) count += 1;
  return count;
}

/** Whether a diff line gets a background: "+" or "-" lines, not the "+++" and "---" headers. */
export function diffLineClass(line: string): string | null {
  if (line.startsWith("+++") || line.startsWith("---")) return null;
  if (line.startsWith("+")) return "cm-diff-added";
  if (line.startsWith("-")) return "cm-diff-removed";
  return null;
}

/** Backgrounds for the visible lines of a diff. */
export const diffLineBackgrounds = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = this.build(view);
    }
    update(update: ViewUpdate) {
      if (update.docChanged || update.viewportChanged) this.decorations = this.build(update.view);
    }
    build(view: EditorView): DecorationSet {
      const builder = new RangeSetBuilder<Decoration>();
      for (const { from, to } of view.visibleRanges) {
        for (let at = from; at <= to; ) {
          const line = view.state.doc.lineAt(at);
          const className = diffLineClass(line.text);
          if (className) builder.add(line.from, line.from, Decoration.line({ class: className }));
          at = line.to + 1;
        }
      }
      return builder.finish();
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

/** The find matches (offset ranges) and the active one. */
export const setFindMatches = StateEffect.define<{ ranges: { from: number; to: number }[]; active: number }>();

const matchMark = Decoration.mark({ class: "cm-searchMatch" });
const activeMatchMark = Decoration.mark({ class: "cm-searchMatch cm-searchMatch-selected" });

export const findMatchField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    let next = value.map(tr.changes);
    for (const effect of tr.effects) {
      if (!effect.is(setFindMatches)) continue;
      const marks: Range<Decoration>[] = effect.value.ranges
        .filter((range) => range.to > range.from)
        .map((range, index) => (index === effect.value.active ? activeMatchMark : matchMark).range(range.from, range.to));
      next = Decoration.set(marks, true);
    }
    return next;
  },
  provide: (field) => EditorView.decorations.from(field),
});

/**
 * A typing transaction that would put the cursor at the document start while
 * it was elsewhere keeps the previous selection, mapped through the change.
 */
export const inputJumpGuard = EditorState.transactionFilter.of((tr) => {
  if (!tr.docChanged || !tr.isUserEvent("input") || !tr.selection) return tr;
  const before = tr.startState.selection.main.head;
  if (tr.selection.main.head !== 0 || before === 0) return tr;
  return [tr, { selection: EditorSelection.create(tr.startState.selection.ranges.map((range) => range.map(tr.changes, 1)), tr.startState.selection.mainIndex), sequential: true }];
});

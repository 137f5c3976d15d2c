// Search inside the rich view: literal matching over each text block's text
// across formatting, marks drawn as decorations, the active match told apart.
import { Extension } from "@tiptap/core";
import type { Node as ProseMirrorNode } from "@tiptap/pm/model";
import { type EditorState, Plugin, PluginKey } from "@tiptap/pm/state";
import { Decoration, DecorationSet, type EditorView } from "@tiptap/pm/view";

export type MarkdownSearchMatch = { from: number; to: number };

export type MarkdownSearchState = {
  query: string;
  caseSensitive: boolean;
  matches: MarkdownSearchMatch[];
  /** Index of the active match, -1 when there is none. */
  active: number;
};

export const MARKDOWN_SEARCH_MATCH_CLASS = "markdown-search-match";
export const MARKDOWN_SEARCH_ACTIVE_CLASS = "markdown-search-match-active";

// Folds one code unit at a time so that offsets stay those of the text.
function folded(text: string, caseSensitive: boolean): string {
  if (caseSensitive) return text;
  let out = "";
  for (const unit of text.split("")) {
    const lower = unit.toLowerCase();
    out += lower.length === 1 ? lower : unit;
  }
  return out;
}

/** Every non-overlapping occurrence of `query` in the document's text blocks, in document order. */
export function findMarkdownMatches(doc: ProseMirrorNode, query: string, caseSensitive: boolean): MarkdownSearchMatch[] {
  const matches: MarkdownSearchMatch[] = [];
  if (query === "") return matches;
  const needle = folded(query, caseSensitive);
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    // The block's text with the document position of each code unit; an
    // inline leaf (an image, a break) counts as one unit that never matches.
    let text = "";
    const positions: number[] = [];
    node.forEach((child, offset) => {
      const start = pos + 1 + offset;
      if (child.isText) {
        const value = child.text ?? "";
        for (let i = 0; i < value.length; i += 1) positions.push(start + i);
        text += value;
      } else {
        positions.push(start);
        text += "\uFFFC";
      }
    });
    const haystack = folded(text, caseSensitive);
    for (let index = haystack.indexOf(needle); index >= 0; index = haystack.indexOf(needle, index + needle.length)) {
      matches.push({ from: positions[index], to: positions[index + needle.length - 1] + 1 });
    }
    return false;
  });
  return matches;
}

/** The index after moving `delta` matches from `active`, wrapping around. */
export function wrapMatchIndex(active: number, delta: number, total: number): number {
  if (total === 0) return -1;
  if (active < 0) return delta < 0 ? total - 1 : 0;
  return (((active + delta) % total) + total) % total;
}

/** The first match that starts at or after `position`, wrapping to the first. */
export function matchIndexFrom(matches: MarkdownSearchMatch[], position: number): number {
  if (matches.length === 0) return -1;
  const index = matches.findIndex((match) => match.from >= position);
  return index < 0 ? 0 : index;
}

export const markdownSearchKey = new PluginKey<MarkdownSearchState>("markdownSearch");

const EMPTY: MarkdownSearchState = { query: "", caseSensitive: false, matches: [], active: -1 };

type SearchMeta = { query: string; caseSensitive: boolean; from?: number } | { move: number } | { clear: true };

export function markdownSearchState(state: EditorState): MarkdownSearchState {
  return markdownSearchKey.getState(state) ?? EMPTY;
}

/** Sets the query; the active match is the first at or after `from` (the selection's start by default). */
export function setMarkdownSearch(view: EditorView, query: string, caseSensitive: boolean, from?: number): MarkdownSearchState {
  view.dispatch(view.state.tr.setMeta(markdownSearchKey, { query, caseSensitive, from } satisfies SearchMeta));
  return markdownSearchState(view.state);
}

/** Moves the active match forwards or backwards, wrapping around. */
export function moveMarkdownSearch(view: EditorView, delta: number): MarkdownSearchState {
  view.dispatch(view.state.tr.setMeta(markdownSearchKey, { move: delta } satisfies SearchMeta));
  return markdownSearchState(view.state);
}

export function clearMarkdownSearch(view: EditorView): void {
  view.dispatch(view.state.tr.setMeta(markdownSearchKey, { clear: true } satisfies SearchMeta));
}

export const MarkdownSearch = Extension.create({
  name: "markdownSearch",
  addProseMirrorPlugins() {
    return [
      new Plugin<MarkdownSearchState>({
        key: markdownSearchKey,
        state: {
          init: () => EMPTY,
          apply(tr, value, _old, state) {
            const meta = tr.getMeta(markdownSearchKey) as SearchMeta | undefined;
            if (meta && "clear" in meta) return EMPTY;
            if (meta && "move" in meta) return { ...value, active: wrapMatchIndex(value.active, meta.move, value.matches.length) };
            if (meta && "query" in meta) {
              const matches = findMarkdownMatches(state.doc, meta.query, meta.caseSensitive);
              return { query: meta.query, caseSensitive: meta.caseSensitive, matches, active: matchIndexFrom(matches, meta.from ?? state.selection.from) };
            }
            if (!tr.docChanged || value.query === "") return value;
            // An edit: search again, keeping the active match near where it was.
            const anchor = value.active >= 0 ? tr.mapping.map(value.matches[value.active].from) : state.selection.from;
            const matches = findMarkdownMatches(state.doc, value.query, value.caseSensitive);
            return { ...value, matches, active: matchIndexFrom(matches, anchor) };
          },
        },
        props: {
          decorations(state) {
            const { matches, active } = markdownSearchState(state);
            if (matches.length === 0) return DecorationSet.empty;
            return DecorationSet.create(
              state.doc,
              matches.map((match, index) =>
                Decoration.inline(match.from, match.to, {
                  class: index === active ? `${MARKDOWN_SEARCH_MATCH_CLASS} ${MARKDOWN_SEARCH_ACTIVE_CLASS}` : MARKDOWN_SEARCH_MATCH_CLASS,
                }),
              ),
            );
          },
        },
      }),
    ];
  },
});

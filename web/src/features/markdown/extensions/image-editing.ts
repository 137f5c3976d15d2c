// Editing around block images: a click in an image's edge zone places the
// cursor beside it, typing beside a selected or edge-clicked image starts a
// new paragraph on that side, and an undo that fails to bring deleted images
// back restores the whole document from before the deletion.
import { Extension } from "@tiptap/core";
import { GapCursor } from "@tiptap/pm/gapcursor";
import { isHistoryTransaction } from "@tiptap/pm/history";
import type { Node as ProseMirrorNode, ResolvedPos } from "@tiptap/pm/model";
import { type EditorState, NodeSelection, Plugin, PluginKey, type Selection, TextSelection, type Transaction } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";
import { markdownImageClickSide } from "../block-image-zone";

export type ImageSide = "before" | "after";

/** The image a click landed beside, while the cursor stays where the click put it. */
type EdgeClick = { imagePos: number; side: ImageSide; selection: Selection };

/** A deletion of image blocks: the documents before and right after it. */
type ImageDeletion = { before: ProseMirrorNode; after: ProseMirrorNode };

type ImageEditingState = { edge: EdgeClick | null; deletion: ImageDeletion | null };

export const imageEditingKey = new PluginKey<ImageEditingState>("markdownImageEditing");

// The gap cursor's own test of a valid place; its typings leave it out.
const gapCursorValid = (GapCursor as unknown as { valid($pos: ResolvedPos): boolean }).valid;

export function countImages(doc: ProseMirrorNode): number {
  let count = 0;
  doc.descendants((node) => {
    if (node.type.name === "image") count += 1;
    return !node.isTextblock;
  });
  return count;
}

/** The selection a click beside an image gives: the neighbouring text block's edge, a gap cursor, or the image itself. */
export function selectionBesideImage(doc: ProseMirrorNode, imagePos: number, side: ImageSide): Selection {
  const image = doc.nodeAt(imagePos)!;
  const $edge = doc.resolve(side === "before" ? imagePos : imagePos + image.nodeSize);
  const neighbour = side === "before" ? $edge.nodeBefore : $edge.nodeAfter;
  if (neighbour?.isTextblock) return TextSelection.create(doc, side === "before" ? imagePos - 1 : imagePos + image.nodeSize + 1);
  if (gapCursorValid($edge)) return new GapCursor($edge);
  return NodeSelection.create(doc, imagePos);
}

/** A new paragraph holding `text` beside the image, the cursor after the text. */
export function typeBesideImage(state: EditorState, imagePos: number, side: ImageSide, text: string): Transaction | null {
  const image = state.doc.nodeAt(imagePos);
  const paragraph = state.schema.nodes.paragraph;
  if (!image || image.type.name !== "image" || !paragraph) return null;
  const at = side === "before" ? imagePos : imagePos + image.nodeSize;
  const tr = state.tr.insert(at, paragraph.create(null, text ? state.schema.text(text) : null));
  return tr.setSelection(TextSelection.create(tr.doc, at + 1 + text.length)).scrollIntoView();
}

/** Where typing now goes beside an image: a selected image takes text after it, an edge click on its side. */
function typingTarget(state: EditorState): { imagePos: number; side: ImageSide } | null {
  const { selection } = state;
  if (selection instanceof NodeSelection && selection.node.type.name === "image") return { imagePos: selection.from, side: "after" };
  const edge = imageEditingKey.getState(state)?.edge;
  return edge && edge.selection.eq(selection) ? { imagePos: edge.imagePos, side: edge.side } : null;
}

export const MarkdownImageEditing = Extension.create({
  name: "markdownImageEditing",
  addProseMirrorPlugins() {
    return [
      new Plugin<ImageEditingState>({
        key: imageEditingKey,
        state: {
          init: () => ({ edge: null, deletion: null }),
          apply(tr, value, oldState, newState) {
            const edge = (tr.getMeta(imageEditingKey) as EdgeClick | undefined) ?? (tr.docChanged || tr.selectionSet ? null : value.edge);
            if (!tr.docChanged) return { edge, deletion: value.deletion };
            if (isHistoryTransaction(tr) || tr.getMeta("addToHistory") === false) {
              // Undo and text from elsewhere keep the record; the undo check below reads it.
              return { edge, deletion: value.deletion };
            }
            const deleted = countImages(newState.doc) < countImages(oldState.doc);
            return { edge, deletion: deleted ? { before: oldState.doc, after: newState.doc } : null };
          },
        },
        appendTransaction(transactions, oldState, newState) {
          const deletion = imageEditingKey.getState(oldState)?.deletion;
          if (!deletion) return null;
          const undo = transactions.find((tr) => isHistoryTransaction(tr) && tr.docChanged);
          if (!undo || !oldState.doc.eq(deletion.after)) return null;
          if (countImages(newState.doc) >= countImages(deletion.before)) return null;
          const tr = newState.tr.replaceWith(0, newState.doc.content.size, deletion.before.content).setMeta("addToHistory", false);
          return tr.setSelection(TextSelection.near(tr.doc.resolve(Math.min(newState.selection.from, tr.doc.content.size))));
        },
        props: {
          handleClickOn(view: EditorView, _pos, node, nodePos, event, direct) {
            if (!direct || node.type.name !== "image" || event.button !== 0) return false;
            const element = view.nodeDOM(nodePos);
            const side = element instanceof HTMLElement ? markdownImageClickSide(element.getBoundingClientRect(), event.clientX, event.clientY) : null;
            if (!side) {
              view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, nodePos)));
              return true;
            }
            const selection = selectionBesideImage(view.state.doc, nodePos, side);
            view.dispatch(view.state.tr.setSelection(selection).setMeta(imageEditingKey, { imagePos: nodePos, side, selection } satisfies EdgeClick));
            return true;
          },
          handleTextInput(view, _from, _to, text) {
            const target = typingTarget(view.state);
            if (!target || !view.editable) return false;
            const tr = typeBesideImage(view.state, target.imagePos, target.side, text);
            if (!tr) return false;
            view.dispatch(tr);
            return true;
          },
        },
      }),
    ];
  },
});

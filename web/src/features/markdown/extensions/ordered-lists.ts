// Ordered list helpers: a pasted list continues the numbering of the list
// right above the cursor, and Ctrl+Alt+1…6 turns a numbered item into a
// numbered heading, splitting its list around it.
import { Extension } from "@tiptap/core";
import { Fragment, type Node as ProseMirrorNode, Slice } from "@tiptap/pm/model";
import { type EditorState, Plugin, TextSelection, type Transaction } from "@tiptap/pm/state";

function listStart(list: ProseMirrorNode): number {
  const start = Number(list.attrs.start ?? 1);
  return Number.isFinite(start) ? start : 1;
}

/**
 * The start number for a pasted ordered list: when the slice is a single
 * ordered list and the cursor sits in an empty text block right after an
 * ordered list (and not inside one), the previous list's start plus its item
 * count; else null.
 */
export function continuedOrderedListStart(state: EditorState, slice: Slice): number | null {
  if (slice.content.childCount !== 1 || slice.content.firstChild!.type.name !== "orderedList") return null;
  const { $from, empty } = state.selection;
  if (!empty || !$from.parent.isTextblock || $from.parent.content.size !== 0) return null;
  for (let depth = $from.depth - 1; depth > 0; depth -= 1) {
    if (["orderedList", "bulletList", "taskList", "listItem", "taskItem"].includes($from.node(depth).type.name)) return null;
  }
  const container = $from.node($from.depth - 1);
  const index = $from.index($from.depth - 1);
  const previous = index > 0 ? container.child(index - 1) : null;
  if (!previous || previous.type.name !== "orderedList") return null;
  return listStart(previous) + previous.childCount;
}

/** The slice with its single ordered list renumbered from `start`. */
export function renumberPastedList(slice: Slice, start: number): Slice {
  const list = slice.content.firstChild!;
  return new Slice(Fragment.from(list.type.create({ ...list.attrs, start }, list.content, list.marks)), slice.openStart, slice.openEnd);
}

/**
 * The transaction that turns the top-level numbered item under the cursor
 * into a heading "N. …" of `level`, or null when the cursor is not in the
 * only paragraph of an item of a plain numbered list at the top level.
 */
export function orderedItemToHeading(state: EditorState, level: number): Transaction | null {
  const { $from } = state.selection;
  if ($from.depth !== 3 || $from.parent.type.name !== "paragraph") return null;
  const item = $from.node(2);
  const list = $from.node(1);
  if (item.type.name !== "listItem" || list.type.name !== "orderedList" || item.childCount !== 1) return null;
  let plain = true;
  list.forEach((child) => {
    if (child.childCount !== 1 || child.firstChild!.type.name !== "paragraph") plain = false;
  });
  if (!plain) return null;
  const heading = state.schema.nodes.heading;
  if (!heading) return null;
  const index = $from.index(1);
  const number = listStart(list) + index;
  const prefix = `${number}. `;
  const before: ProseMirrorNode[] = [];
  const after: ProseMirrorNode[] = [];
  list.forEach((child, _offset, childIndex) => {
    if (childIndex < index) before.push(child);
    else if (childIndex > index) after.push(child);
  });
  const parts: ProseMirrorNode[] = [];
  if (before.length > 0) parts.push(list.type.create(list.attrs, before));
  parts.push(heading.create({ level }, Fragment.from(state.schema.text(prefix)).append($from.parent.content)));
  if (after.length > 0) parts.push(list.type.create({ ...list.attrs, start: number + 1 }, after));
  const listPos = $from.before(1);
  const tr = state.tr.replaceWith(listPos, listPos + list.nodeSize, parts);
  const headingPos = listPos + (before.length > 0 ? parts[0].nodeSize : 0);
  const cursor = headingPos + 1 + prefix.length + $from.parentOffset;
  return tr.setSelection(TextSelection.create(tr.doc, cursor));
}

export const OrderedListKeys = Extension.create({
  name: "markdownOrderedListKeys",

  addKeyboardShortcuts() {
    const shortcuts: Record<string, () => boolean> = {};
    for (let level = 1; level <= 6; level += 1) {
      shortcuts[`Mod-Alt-${level}`] = () => {
        const tr = orderedItemToHeading(this.editor.state, level);
        if (!tr) return false;
        this.editor.view.dispatch(tr);
        return true;
      };
    }
    return shortcuts;
  },

  addProseMirrorPlugins() {
    return [
      new Plugin({
        props: {
          transformPasted: (slice, view) => {
            const start = continuedOrderedListStart(view.state, slice);
            return start === null ? slice : renumberPastedList(slice, start);
          },
        },
      }),
    ];
  },
});

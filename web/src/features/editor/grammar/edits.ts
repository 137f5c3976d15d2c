// The edits of a CodeMirror change as grammar tree edits, so a parse can
// reuse the previous tree instead of starting over.
import type { ChangeSet, Text } from "@codemirror/state";

export type TreePoint = { row: number; column: number };
export type TreeEdit = {
  startIndex: number;
  oldEndIndex: number;
  newEndIndex: number;
  startPosition: TreePoint;
  oldEndPosition: TreePoint;
  newEndPosition: TreePoint;
};

function pointAt(doc: Text, offset: number): TreePoint {
  const line = doc.lineAt(offset);
  return { row: line.number - 1, column: offset - line.from };
}

/** The point after `inserted` when it starts at `start`. */
function pointAfter(start: TreePoint, inserted: Text): TreePoint {
  if (inserted.lines === 1) return { row: start.row, column: start.column + inserted.length };
  return { row: start.row + inserted.lines - 1, column: inserted.line(inserted.lines).length };
}

/**
 * The tree edits of a change to `oldDoc`, in the order they are applied: the
 * last change first, so each one's offsets are still those of the old text.
 */
export function treeEditsOf(changes: ChangeSet, oldDoc: Text): TreeEdit[] {
  const edits: TreeEdit[] = [];
  changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    const startPosition = pointAt(oldDoc, fromA);
    edits.push({
      startIndex: fromA,
      oldEndIndex: toA,
      newEndIndex: fromA + inserted.length,
      startPosition,
      oldEndPosition: pointAt(oldDoc, toA),
      newEndPosition: pointAfter(startPosition, inserted),
    });
  });
  return edits.reverse();
}

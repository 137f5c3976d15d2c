// The text selected in a PDF page as the editor selection record the agent
// composer takes: cut to a bounded length, placed on the current page.
import type { SelectionSnapshot } from "../../../../shared/model/references";

/** The longest selection handed on to the agent or copied from the menu. */
export const MAX_PDF_SELECTION_CONTEXT_LENGTH = 12_000;

/** The snapshot of `text` selected on `page` of the file at `path`, or null for a blank selection. */
export function pdfSelectionSnapshot(path: string, text: string, page: number): SelectionSnapshot | null {
  if (text.trim() === "") return null;
  const kept = text.slice(0, MAX_PDF_SELECTION_CONTEXT_LENGTH);
  const line = Math.max(1, Math.round(Number.isFinite(page) ? page : 1));
  return {
    path,
    text: kept,
    startOffset: 0,
    endOffset: text.length,
    startLine: line,
    endLine: line,
    startColumn: 1,
    endColumn: kept.length + 1,
    truncated: kept.length < text.length,
    originalLength: text.length,
  };
}

/** The selected text when both ends of the selection lie inside `layer`, else null. */
export function selectionTextWithin(selection: Selection | null, layer: Node | null): string | null {
  if (!selection || !layer || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const { anchorNode, focusNode } = selection;
  if (!anchorNode || !focusNode || !layer.contains(anchorNode) || !layer.contains(focusNode)) return null;
  return selection.toString();
}

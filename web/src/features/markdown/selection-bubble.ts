// What the selection toolbar offers and when and where it shows: the colour
// tables and sizes of its style panel, its visibility rule and its placement.
import type { EditorState } from "@tiptap/pm/state";
import { TextSelection } from "@tiptap/pm/state";

export const MARKDOWN_TEXT_COLORS: (string | null)[] = [
  null,
  "#b42318",
  "#d97706",
  "#0969da",
  "#1a7f37",
  "#57606a",
  "#8250df",
  "#ff8a00",
  "#cf222e",
  "#e83e8c",
  "#00a8a8",
  "#00a650",
  "#8a8f00",
];

export const MARKDOWN_BACKGROUND_COLORS: (string | null)[] = [
  null,
  "#f8d7da",
  "#ffe5c2",
  "#dbeafe",
  "#d9f2dd",
  "#e5e7eb",
  "#bfdbfe",
  "#fed7aa",
  "#fca5a5",
  "#f0abfc",
  "#99f6e4",
  "#a7f3d0",
  "#fef08a",
  "#262626",
];

export const MARKDOWN_QUICK_FONT_SIZES = [14, 17, 22];
export const MARKDOWN_FONT_SIZE_SLIDER = { min: 10, max: 36, step: 1, unset: 16 };
export const MARKDOWN_QUICK_TEXT_COLORS = ["#ff8a00", "#cf222e", "#0969da"];
export const MARKDOWN_QUICK_BACKGROUND_COLORS = ["#fef08a"];
export const MARKDOWN_INITIAL_LAST_TEXT_COLOR = "#d73a49";
export const MARKDOWN_BUBBLE_MIN_HEIGHT = 48;

/** Whether the toolbar shows: an editable editor, a non-empty text selection outside code blocks with non-blank text. */
export function markdownBubbleVisible(state: EditorState, editable: boolean): boolean {
  const { selection } = state;
  if (!editable || !(selection instanceof TextSelection) || selection.empty) return false;
  let inCode = false;
  state.doc.nodesBetween(selection.from, selection.to, (node) => {
    if (node.type.spec.code) inCode = true;
    return !inCode;
  });
  if (inCode || selection.$from.parent.type.spec.code || selection.$to.parent.type.spec.code) return false;
  return state.doc.textBetween(selection.from, selection.to, "\n", " ").trim() !== "";
}

/**
 * The toolbar's place in its container's coordinates: above the selection
 * when there is at least as much room above as below, else below.
 */
export function markdownBubblePlacement(
  selection: { top: number; bottom: number },
  container: { top: number; bottom: number },
  height: number,
): { side: "above" | "below"; top: number } {
  const tall = Math.max(MARKDOWN_BUBBLE_MIN_HEIGHT, height);
  const above = selection.top - container.top;
  const below = container.bottom - selection.bottom;
  return above >= below ? { side: "above", top: selection.top - container.top - tall } : { side: "below", top: selection.bottom - container.top };
}

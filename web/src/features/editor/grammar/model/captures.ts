// Grammar query captures as highlight marks: the class of a capture name and
// the clamping, filtering and ordering of the marks.

export type GrammarMark = { from: number; to: number; className: string };

const EDITOR_CLASSES: Record<string, string> = {
  attribute: "cm-ts-keyword",
  keyword: "cm-ts-keyword",
  operator: "cm-ts-keyword",
  punctuation: "cm-ts-keyword",
  tag: "cm-ts-keyword",
  comment: "cm-ts-comment",
  boolean: "cm-ts-number",
  constant: "cm-ts-number",
  number: "cm-ts-number",
  constructor: "cm-ts-function",
  function: "cm-ts-function",
  method: "cm-ts-function",
  property: "cm-ts-function",
  string: "cm-ts-string",
  type: "cm-ts-type",
};

/** Capture kinds that code blocks in messages leave plain. */
const NOT_IN_CODE_BLOCKS = new Set(["operator", "punctuation", "method", "property"]);

/**
 * The class of a capture name by its part before the first "."; "variable"
 * only as a built-in. `narrow` is the code-block mapping of agent messages.
 */
export function captureClass(name: string, narrow = false): string | null {
  const kind = name.split(".", 1)[0];
  if (kind === "variable") return name.includes("builtin") ? "cm-ts-keyword" : null;
  if (narrow && NOT_IN_CODE_BLOCKS.has(kind)) return null;
  return Object.prototype.hasOwnProperty.call(EDITOR_CLASSES, kind) ? EDITOR_CLASSES[kind] : null;
}

/** Marks clamped to the text, empty ones dropped, sorted by start, then end. */
export function normalizeMarks(marks: readonly GrammarMark[], textLength: number): GrammarMark[] {
  const clamp = (value: number) => Math.max(0, Math.min(textLength, value));
  return marks
    .map((mark) => ({ from: clamp(mark.from), to: clamp(mark.to), className: mark.className }))
    .filter((mark) => mark.to > mark.from)
    .sort((a, b) => a.from - b.from || a.to - b.to);
}

/** The marks of a list of captures (name and UTF-16 range). */
export function marksFromCaptures(
  captures: readonly { name: string; from: number; to: number }[],
  textLength: number,
  narrow = false,
): GrammarMark[] {
  const marks: GrammarMark[] = [];
  for (const capture of captures) {
    const className = captureClass(capture.name, narrow);
    if (className) marks.push({ from: capture.from, to: capture.to, className });
  }
  return normalizeMarks(marks, textLength);
}

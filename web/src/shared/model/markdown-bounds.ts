// Bounds on what a Markdown text may make the parser build. Model answers and
// workspace files are outside text, and the Markdown parser's cost grows much
// faster than the text where it nests: every open list or quote is checked
// again on every line, the tree builder walks each nested list's whole extent
// once per list, and emphasis, code-span and link openers are each matched
// against every earlier one of the same block. An answer of 1,000 nested list
// levels took most of a minute and 2,000 never finished. So, before parsing,
// the text is read once, line by line, and cut at the first line that would
// open more containers than `MARKDOWN_NESTING_LIMIT`, or that would bring a
// block's inline openers over `MARKDOWN_INLINE_OPENER_LIMIT`, or that holds a
// run of emphasis marks that would nest deeper than the nesting bound; what
// lies from there on is shown as plain text.

/** Lists and quotes open at once, at most; beyond it the rest is plain text. */
export const MARKDOWN_NESTING_LIMIT = 32;
/** Emphasis, strike-through, code-span and link openers in one block, at most. */
export const MARKDOWN_INLINE_OPENER_LIMIT = 2000;

export type BoundedMarkdown = {
  /** The part parsed as Markdown. */
  markdown: string;
  /** The part shown as plain text ("" when the whole text is within the bounds). */
  rest: string;
};

const FENCE = /^(`{3,}|~{3,})/;
const LIST_MARKER = /^(?:[-+*]|\d{1,9}[.)])(?=[ \t]|$)/;
const INLINE_OPENERS = /[*_~`]+|\[/g;

type Fence = { marker: string; quotes: number; column: number };

/** The column reached after the blanks of `line` from `from`; tabs stop every four columns. */
function skipBlanks(line: string, from: number, column: number): { index: number; column: number } {
  let index = from;
  let at = column;
  while (index < line.length) {
    const c = line[index];
    if (c === " ") at += 1;
    else if (c === "\t") at += 4 - (at % 4);
    else break;
    index += 1;
  }
  return { index, column: at };
}

/** Where the text after the line's first `count` quote markers (and their blanks) begins; null when it has fewer. */
function afterQuotes(line: string, count: number): { index: number; column: number } | null {
  let at = skipBlanks(line, 0, 0);
  for (let marker = 0; marker < count; marker += 1) {
    if (line[at.index] !== ">") return null;
    at = skipBlanks(line, at.index + 1, at.column + 1);
  }
  return at;
}

/**
 * The text cut where its nesting or its inline openers would exceed the
 * bounds. Linear in the text: each line is read once. The count of open
 * containers is an estimate that errs on the high side for unusual layouts
 * (a list inside a quote inside a list), never far on the low side.
 */
export function boundMarkdown(
  text: string,
  nestingLimit: number = MARKDOWN_NESTING_LIMIT,
  inlineLimit: number = MARKDOWN_INLINE_OPENER_LIMIT,
): BoundedMarkdown {
  return boundMarkdownHead(text, text.length, nestingLimit, inlineLimit) ?? { markdown: text, rest: "" };
}

/**
 * `boundMarkdown` that reads only the lines starting within the first
 * `chars` characters: their cut, or null when none of them crosses a bound.
 * A long text whose head is within the bounds is not read to its end.
 */
export function boundMarkdownHead(
  text: string,
  chars: number,
  nestingLimit: number = MARKDOWN_NESTING_LIMIT,
  inlineLimit: number = MARKDOWN_INLINE_OPENER_LIMIT,
): BoundedMarkdown | null {
  const last = Math.min(chars, text.length);
  let lineStart = 0;
  // Content columns of the open list items, outermost first, for lines with `stackQuotes` quote markers.
  let stack: number[] = [];
  let stackQuotes = 0;
  let fence: Fence | null = null;
  let openers = 0;
  while (lineStart <= last) {
    let lineEnd = text.indexOf("\n", lineStart);
    if (lineEnd < 0) lineEnd = text.length;
    // A carriage return before the line feed belongs to the line break.
    const line = text.slice(lineStart, text[lineEnd - 1] === "\r" ? lineEnd - 1 : lineEnd);
    const cut = (): BoundedMarkdown => ({ markdown: text.slice(0, lineStart).replace(/\r?\n$/, ""), rest: text.slice(lineStart) });

    // Quote markers at the start of the line, with the blanks before each.
    const lead = skipBlanks(line, 0, 0);
    let index = lead.index;
    let column = lead.column;
    let quotes = 0;
    while (line[index] === ">") {
      quotes += 1;
      index += 1;
      column += 1;
      const after = skipBlanks(line, index, column);
      index = after.index;
      column = after.column;
    }
    const blank = index >= line.length;
    // Blanks before a quote belong to list items around it.
    const outer = quotes > 0 ? Math.floor(lead.column / 2) : 0;
    const indent = quotes > 0 ? column - lead.column - quotes : column;

    if (fence !== null) {
      // Quote markers past the fence's own are code, and so is every other
      // character of a line that keeps the fence's containers open.
      const at = fence.quotes === 0 ? lead : afterQuotes(line, fence.quotes);
      const fenceIndent = at === null ? -1 : fence.quotes === 0 ? at.column : at.column - lead.column - fence.quotes;
      if (at !== null && (at.index >= line.length || fenceIndent >= fence.column)) {
        const closing = FENCE.exec(line.slice(at.index));
        if (closing && closing[1][0] === fence.marker[0] && closing[1].length >= fence.marker.length && line.slice(at.index + closing[1].length).trim() === "") {
          fence = null;
        }
        lineStart = lineEnd + 1;
        continue;
      }
      // The container that held the fence ended, and the fence with it.
      fence = null;
    }

    if (blank) {
      openers = 0;
      lineStart = lineEnd + 1;
      continue;
    }
    if (quotes !== stackQuotes) {
      stack = [];
      stackQuotes = quotes;
    }
    while (stack.length > 0 && stack[stack.length - 1] > indent) stack.pop();
    if (quotes + outer + stack.length > nestingLimit) return cut();

    // List markers (and quotes after them) opened on this line.
    let rest = line.slice(index);
    let restColumn = indent;
    let extra = 0;
    for (;;) {
      const marker = LIST_MARKER.exec(rest);
      if (marker) {
        const after = skipBlanks(rest, marker[0].length, restColumn + marker[0].length);
        const content = after.column - restColumn - marker[0].length > 4 ? restColumn + marker[0].length + 1 : after.column;
        stack.push(content);
        rest = rest.slice(after.index);
        restColumn = after.column;
      } else if (rest[0] === ">") {
        extra += 1;
        const after = skipBlanks(rest, 1, restColumn + 1);
        rest = rest.slice(after.index);
        restColumn = after.column;
      } else break;
      if (quotes + outer + stack.length + extra > nestingLimit) return cut();
      if (rest === "") break;
    }

    const opened = FENCE.exec(rest);
    if (opened && !(opened[1][0] === "`" && rest.slice(opened[1].length).includes("`"))) {
      // Its lines keep the indentation of the list item it is in, if any.
      fence = { marker: opened[1], quotes, column: stack.length > 0 ? stack[stack.length - 1] : 0 };
    } else {
      // A line of one mark alone is a rule or a heading's underline, not emphasis.
      const rule = /^([*_~])(?:[ \t]*\1)*[ \t]*$/.test(rest);
      INLINE_OPENERS.lastIndex = 0;
      for (let run = INLINE_OPENERS.exec(rest); run !== null; run = INLINE_OPENERS.exec(rest)) {
        openers += 1;
        // A run of marks nests emphasis as deep as half its length.
        if (openers > inlineLimit || (!rule && run[0].length > 2 * nestingLimit)) return cut();
      }
    }
    lineStart = lineEnd + 1;
  }
  return null;
}

// Model text made ready for the Markdown renderer. Each step is a pure
// function: protocol text removed with internal blocks kept well-formed,
// Markdown fences unwrapped, LaTeX delimiters turned into Markdown math, and
// the text split into answer and thinking segments.
import { jsonValueEnd, stripAgentInternalProtocolArtifacts } from "../model/text/protocol";

export const INTERNAL_BLOCK_LANGUAGES = ["brackwen-tool", "brackwen-subagents"] as const;

const INTERNAL_FENCE_OPEN = /```[ \t]*(brackwen-tool|brackwen-subagents)(?![\w-])/g;
// Characters that never occur in model text; they hold internal blocks while
// the protocol removals run over the rest.
const HOLD_OPEN = "\uE000";
const HOLD_CLOSE = "\uE001";

type Hold = { language: string; json: string };

/**
 * Finds internal fenced blocks that hold a JSON object, wherever their fence
 * starts, and replaces them with placeholders; `restore` writes each back as
 * a fenced block on lines of its own.
 */
function holdInternalBlocks(text: string): { text: string; holds: Hold[] } {
  const holds: Hold[] = [];
  let result = "";
  let from = 0;
  INTERNAL_FENCE_OPEN.lastIndex = 0;
  for (let match = INTERNAL_FENCE_OPEN.exec(text); match; match = INTERNAL_FENCE_OPEN.exec(text)) {
    const bodyStart = match.index + match[0].length;
    const body = text.slice(bodyStart);
    const end = /^\s*\{/.test(body) ? jsonValueEnd(text, bodyStart) : -1;
    if (end < 0) continue;
    const closing = /^[ \t]*\r?\n?[ \t]*```/.exec(text.slice(end));
    const blockEnd = closing ? end + closing[0].length : end;
    result += text.slice(from, match.index) + `${HOLD_OPEN}${holds.length}${HOLD_CLOSE}`;
    holds.push({ language: match[1], json: text.slice(bodyStart, end).trim() });
    from = blockEnd;
    INTERNAL_FENCE_OPEN.lastIndex = blockEnd;
  }
  return { text: result + text.slice(from), holds };
}

function isBlank(character: string | undefined): boolean {
  return character === " " || character === "\t";
}

// A loop, not a pattern: in WebKit a pattern with blanks before the
// placeholder tried every blank of a long indentation run again from each
// blank, and an answer of deeply indented lines held the page for 20 s here.
function restoreInternalBlocks(text: string, holds: readonly Hold[]): string {
  let restored = "";
  let from = 0;
  for (let open = text.indexOf(HOLD_OPEN); open >= 0; open = text.indexOf(HOLD_OPEN, from)) {
    const close = text.indexOf(HOLD_CLOSE, open);
    const index = close < 0 ? "" : text.slice(open + 1, close);
    const hold = /^\d+$/.test(index) ? holds[Number(index)] : undefined;
    if (!hold) {
      restored += text.slice(from, open + 1);
      from = open + 1;
      continue;
    }
    let before = open;
    while (before > from && isBlank(text[before - 1])) before -= 1;
    let after = close + 1;
    while (isBlank(text[after])) after += 1;
    restored += `${text.slice(from, before)}\n\n\`\`\`${hold.language}\n${hold.json}\n\`\`\`\n\n`;
    from = after;
  }
  return (restored + text.slice(from)).replace(/\n{3,}/g, "\n\n").trim();
}

/**
 * The protocol removals of the answer text, except that internal fenced
 * blocks holding a JSON object stay, made well-formed on lines of their own,
 * so that they can be drawn collapsed.
 */
export function removeProtocolTextForDisplay(text: string): string {
  const held = holdInternalBlocks(text);
  return restoreInternalBlocks(stripAgentInternalProtocolArtifacts(held.text), held.holds);
}

const FENCE_LINE = /^[ \t]{0,3}(`{3,}|~{3,})[ \t]*([^`\s]*)[^`]*$/;

/** Replaces each fenced block whose language is "markdown" or "md" by its content. */
export function unwrapMarkdownFences(text: string): string {
  // Most answers hold no Markdown fence; they pass as they are.
  if (!/(?:`{3,}|~{3,})[ \t]*m(?:arkdown|d)/i.test(text)) return text;
  const out: string[] = [];
  // The open fences from the outermost; `unwrap` marks a Markdown one.
  const open: { marker: string; unwrap: boolean }[] = [];
  for (const line of text.split("\n")) {
    const fence = FENCE_LINE.exec(line);
    const top = open[open.length - 1];
    const closesTop = Boolean(fence && top && fence[2] === "" && closesFence(fence[1], top.marker));
    if (top && !top.unwrap) {
      // Inside a code block every line is code, up to its closing fence.
      if (closesTop) open.pop();
      out.push(line);
    } else if (closesTop) {
      open.pop();
    } else if (fence) {
      const unwrap = /^(markdown|md)$/i.test(fence[2]);
      open.push({ marker: fence[1], unwrap });
      if (!unwrap) out.push(line);
    } else out.push(line);
  }
  return out.join("\n");
}

function closesFence(marker: string, opening: string): boolean {
  return marker[0] === opening[0] && marker.length >= opening.length;
}

/**
 * Applies `transform` to the prose of the text only: fenced code blocks and
 * inline code spans pass unchanged.
 */
export function mapOutsideCode(text: string, transform: (prose: string) => string): string {
  const lines = text.split("\n");
  const out: string[] = [];
  let prose: string[] = [];
  let fence: string | null = null;
  const flush = () => {
    if (prose.length > 0) out.push(mapOutsideInlineCode(prose.join("\n"), transform));
    prose = [];
  };
  for (const line of lines) {
    const match = FENCE_LINE.exec(line);
    if (fence === null) {
      if (match) {
        flush();
        fence = match[1];
        out.push(line);
      } else prose.push(line);
    } else {
      out.push(line);
      if (match && match[2] === "" && closesFence(match[1], fence)) fence = null;
    }
  }
  flush();
  return out.join("\n");
}

function mapOutsideInlineCode(text: string, transform: (prose: string) => string): string {
  let result = "";
  let from = 0;
  let i = 0;
  while (i < text.length) {
    if (text[i] === "\\" && text[i + 1] === "`") {
      i += 2;
      continue;
    }
    if (text[i] !== "`") {
      i += 1;
      continue;
    }
    let run = 1;
    while (text[i + run] === "`") run += 1;
    const ticks = "`".repeat(run);
    let close = text.indexOf(ticks, i + run);
    while (close >= 0 && text[close + run] === "`") {
      let next = close;
      while (text[next] === "`") next += 1;
      close = text.indexOf(ticks, next);
    }
    if (close < 0) {
      i += run;
      continue;
    }
    result += transform(text.slice(from, i)) + text.slice(i, close + run);
    i = close + run;
    from = i;
  }
  return result + transform(text.slice(from));
}

/** True when the backslash at `index` is not itself escaped by an odd run of backslashes before it. */
function isUnescaped(text: string, index: number): boolean {
  let count = 0;
  for (let i = index - 1; i >= 0 && text[i] === "\\"; i -= 1) count += 1;
  return count % 2 === 0;
}

function findDelimiter(text: string, delimiter: string, from: number): number {
  for (let i = text.indexOf(delimiter, from); i >= 0; i = text.indexOf(delimiter, i + 1)) {
    if (isUnescaped(text, i)) return i;
  }
  return -1;
}

function convertProseMath(text: string): string {
  let result = "";
  let i = 0;
  while (i < text.length) {
    const inline = findDelimiter(text, "\\(", i);
    const display = findDelimiter(text, "\\[", i);
    const start = inline >= 0 && (display < 0 || inline < display) ? inline : display;
    if (start < 0) break;
    const isDisplay = start === display;
    const end = findDelimiter(text, isDisplay ? "\\]" : "\\)", start + 2);
    if (end < 0) break;
    const body = text.slice(start + 2, end);
    result += text.slice(i, start);
    if (!isDisplay) {
      result += `$${body.trim()}$`;
    } else {
      const lineStart = text.lastIndexOf("\n", start - 1) + 1;
      const lineEnd = text.indexOf("\n", end + 2);
      const before = text.slice(lineStart, start);
      const after = text.slice(end + 2, lineEnd < 0 ? text.length : lineEnd);
      if (before.trim() === "" && after.trim() === "") {
        // A block on lines of its own: a display block with its fences on lines of their own.
        result = result.slice(0, result.length - before.length);
        result += `${before}$$\n${before}${body.trim()}\n${before}$$`;
        i = lineEnd < 0 ? text.length : lineEnd;
        continue;
      }
      result += `$\\displaystyle ${body.trim()}$`;
    }
    i = end + 2;
  }
  return result + text.slice(i);
}

/** `\( \)` becomes inline math and `\[ \]` display math, outside code, escaped backslashes respected. */
export function convertLatexDelimiters(text: string): string {
  if (!text.includes("\\(") && !text.includes("\\[")) return text;
  return mapOutsideCode(text, convertProseMath);
}

export type MarkdownSegment = { kind: "answer" | "thinking"; text: string };

const THINK_TAG = /<(\/?)(?:mm:)?think>/gi;

/**
 * Splits the text at thinking tags outside code: text between an opening and
 * a closing tag is thinking, and a closing tag with no opening before it
 * makes the answer text before it thinking. Blank thinking is dropped.
 */
export function splitThinkingSegments(text: string): MarkdownSegment[] {
  if (!/<\/?(?:mm:)?think>/i.test(text)) return text.trim().length > 0 ? [{ kind: "answer", text: text.trim() }] : [];
  // Tags inside code are hidden from the split by a placeholder that keeps them.
  const tags: string[] = [];
  const masked = mapOutsideCode(text, (prose) => prose.replace(THINK_TAG, (tag) => `${HOLD_OPEN}${tags.push(tag) - 1}${HOLD_CLOSE}`));
  const segments: MarkdownSegment[] = [];
  const push = (kind: MarkdownSegment["kind"], value: string) => {
    if (value.trim().length === 0) return;
    const last = segments[segments.length - 1];
    if (last && last.kind === kind) last.text += value;
    else segments.push({ kind, text: value });
  };
  const marker = new RegExp(`${HOLD_OPEN}(\\d+)${HOLD_CLOSE}`, "g");
  let inThinking = false;
  let from = 0;
  for (let match = marker.exec(masked); match; match = marker.exec(masked)) {
    const closing = tags[Number(match[1])][1] === "/";
    const piece = masked.slice(from, match.index);
    if (closing) push("thinking", piece);
    else push(inThinking ? "thinking" : "answer", piece);
    inThinking = !closing;
    from = match.index + match[0].length;
  }
  push(inThinking ? "thinking" : "answer", masked.slice(from));
  return segments.map((segment) => ({ kind: segment.kind, text: segment.text.trim() }));
}

/** Every step in order: the text the Markdown renderer draws, in answer and thinking segments. */
export function prepareAgentMarkdown(text: string): MarkdownSegment[] {
  const cleaned = unwrapMarkdownFences(removeProtocolTextForDisplay(text));
  return splitThinkingSegments(convertLatexDelimiters(cleaned));
}

const DEFINITION_LINE = /^[ \t]{0,3}\[[^\]\n]+\]:/m;
const LIST_ITEM_LINE = /^ {0,3}(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/;

// HTML blocks that run across blank lines up to an end marker, with the
// marker that ends each.
const HTML_BLOCK_STARTS: [RegExp, RegExp][] = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?=[\s>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

/** The end marker of the HTML block the line opens and does not close, if any. */
function openHtmlBlockEnd(line: string): RegExp | null {
  for (const [start, end] of HTML_BLOCK_STARTS) {
    const match = start.exec(line);
    if (match) return end.test(line.slice(match[0].length)) ? null : end;
  }
  return null;
}

/**
 * Cuts Markdown into blocks at blank lines, so that a streaming answer parses
 * only its last block again as it grows. Every cut falls where the parts
 * parse as the whole does: a blank line inside fenced code, display math or
 * an HTML block that runs to an end marker, one followed by an indented line
 * (a list item's continuation), and one between items of a list (which make
 * it a loose list) do not cut; text with link or footnote definitions stays
 * whole, since a definition serves every block.
 */
export function splitMarkdownBlocks(text: string): string[] {
  if (DEFINITION_LINE.test(text)) return [text];
  const blocks: string[] = [];
  const lines = text.split("\n");
  // The current block is the lines from `first` to the last one read, taken
  // from the text in one slice: joining the lines again would copy a long
  // answer once more.
  let first = -1;
  let firstOffset = 0;
  let offset = 0;
  let inList = false;
  let fence: string | null = null;
  let math = false;
  let html: RegExp | null = null;
  // The next non-blank line after a run of blank lines, found once per run:
  // looking ahead again from each blank line of a long run is quadratic.
  let ahead = 0;
  const close = (end: number) => {
    blocks.push(text.slice(firstOffset, end));
    first = -1;
  };
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i];
    const lineOffset = offset;
    offset += line.length + 1;
    const open = fence !== null || math || html !== null;
    if (!open && line.trim() === "" && first >= 0) {
      if (ahead <= i) ahead = i + 1;
      while (ahead < lines.length && lines[ahead].trim() === "") ahead += 1;
      const next = ahead < lines.length ? lines[ahead] : null;
      if (next === null || (!/^[ \t]/.test(next) && !(inList && LIST_ITEM_LINE.test(next)))) {
        close(lineOffset - 1);
        inList = false;
        continue;
      }
    }
    if (!open && line.trim() === "" && first < 0) continue;
    if (first < 0) {
      first = i;
      firstOffset = lineOffset;
    }
    const fenceLine = FENCE_LINE.exec(line);
    if (!open) {
      if (fenceLine) fence = fenceLine[1];
      else if (isMathFence(line)) math = true;
      else {
        html = openHtmlBlockEnd(line);
        if (LIST_ITEM_LINE.test(line)) inList = true;
      }
    } else if (fence !== null) {
      if (fenceLine && fenceLine[2] === "" && closesFence(fenceLine[1], fence)) fence = null;
    } else if (html !== null) {
      if (html.test(line)) html = null;
    } else if (isMathFence(line)) math = false;
  }
  if (first >= 0) close(text.length);
  return blocks;
}

/** A line of `$$` alone, which opens or closes display math. */
function isMathFence(line: string): boolean {
  return line.includes("$$") && /^[ \t]*\$\$[ \t]*$/.test(line);
}

/** Groups already parsed: the blocks they were made from, and their texts. */
export type FrozenMarkdownGroups = { blocks: readonly string[]; groups: readonly string[] };

export const NO_FROZEN_GROUPS: FrozenMarkdownGroups = { blocks: [], groups: [] };

/**
 * Joins blocks into groups of at least `size` characters, keeping the groups
 * of `previous` while its blocks still begin `blocks`: a growing answer then
 * parses each finished group once. A last group shorter than `size` stays
 * open (it grows with the next blocks) unless `final`.
 */
export function extendMarkdownGroups(
  previous: FrozenMarkdownGroups,
  blocks: readonly string[],
  size: number,
  final: boolean,
): { frozen: FrozenMarkdownGroups; groups: string[] } {
  const keep = previous.blocks.length <= blocks.length && previous.blocks.every((block, i) => block === blocks[i]);
  const base = keep ? previous : NO_FROZEN_GROUPS;
  const groups = [...base.groups];
  let frozenCount = base.blocks.length;
  let current: string[] = [];
  let length = 0;
  for (let i = frozenCount; i < blocks.length; i += 1) {
    current.push(blocks[i]);
    length += blocks[i].length;
    if (length >= size || (final && i === blocks.length - 1)) {
      groups.push(current.join("\n\n"));
      frozenCount = i + 1;
      current = [];
      length = 0;
    }
  }
  const frozen = frozenCount === base.blocks.length ? base : { blocks: blocks.slice(0, frozenCount), groups: [...groups] };
  return { frozen, groups: current.length > 0 ? [...groups, current.join("\n\n")] : groups };
}

/** Consecutive blocks joined into groups of at least `size` characters, each group one parse. */
export function groupMarkdownBlocks(blocks: readonly string[], size: number): string[] {
  return extendMarkdownGroups(NO_FROZEN_GROUPS, blocks, size, true).groups;
}

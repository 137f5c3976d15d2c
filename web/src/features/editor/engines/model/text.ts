// Text arithmetic the engines share: offsets and 1-based positions, selection
// contexts, literal matches and replace-all.
import { MAX_SELECTION_CONTEXT_LENGTH, type EditorPosition, type EditorSelectionContext, type TextMatch } from "../types";

/** The 1-based line and column of an offset. */
export function positionOfOffset(text: string, offset: number): EditorPosition {
  const at = Math.max(0, Math.min(text.length, offset));
  let line = 1;
  let lineStart = 0;
  for (let index = text.indexOf("\n"); index !== -1 && index < at; index = text.indexOf("\n", index + 1)) {
    line += 1;
    lineStart = index + 1;
  }
  return { line, column: at - lineStart + 1 };
}

/** The offset of a 1-based line and column, clamped to the line and the text. */
export function offsetOfPosition(text: string, line: number, column: number): number {
  let start = 0;
  for (let current = 1; current < line; current++) {
    const next = text.indexOf("\n", start);
    if (next === -1) break;
    start = next + 1;
  }
  const end = text.indexOf("\n", start);
  const lineEnd = end === -1 ? text.length : end;
  return Math.min(lineEnd, start + Math.max(0, column - 1));
}

/** The end of the line holding the offset. */
export function lineEndOf(text: string, offset: number): number {
  const end = text.indexOf("\n", offset);
  return end === -1 ? text.length : end;
}

/** The selection context of a range, or null without a path or a selection. */
export function selectionContext(path: string, text: string, from: number, to: number): EditorSelectionContext | null {
  const start = Math.min(from, to);
  const end = Math.max(from, to);
  if (!path || start === end) return null;
  const selected = text.slice(start, end);
  const startPosition = positionOfOffset(text, start);
  const endPosition = positionOfOffset(text, end);
  return {
    path,
    text: selected.slice(0, MAX_SELECTION_CONTEXT_LENGTH),
    startOffset: start,
    endOffset: end,
    startLine: startPosition.line,
    startColumn: startPosition.column,
    endLine: endPosition.line,
    endColumn: endPosition.column,
    truncated: selected.length > MAX_SELECTION_CONTEXT_LENGTH,
    originalLength: selected.length,
  };
}

/** Start offsets of every literal occurrence of the query (not overlapping). */
export function findOccurrences(text: string, query: string, caseSensitive: boolean): number[] {
  if (query === "") return [];
  const haystack = caseSensitive ? text : text.toLowerCase();
  const needle = caseSensitive ? query : query.toLowerCase();
  // Lower-casing may change lengths outside ASCII; fall back to a per-offset compare then.
  const sameLengths = haystack.length === text.length && needle.length === query.length;
  const found: number[] = [];
  if (sameLengths) {
    for (let at = haystack.indexOf(needle); at !== -1; at = haystack.indexOf(needle, at + needle.length)) found.push(at);
    return found;
  }
  for (let at = 0; at + query.length <= text.length; ) {
    if (text.slice(at, at + query.length).toLowerCase() === needle) {
      found.push(at);
      at += query.length;
    } else at += 1;
  }
  return found;
}

const PREVIEW_LENGTH = 240;

/** The matches of a query as 1-based positions with the trimmed line. */
export function textMatches(text: string, offsets: readonly number[]): TextMatch[] {
  const matches: TextMatch[] = [];
  let line = 1;
  let lineStart = 0;
  let scanned = 0;
  for (const offset of offsets) {
    for (let index = text.indexOf("\n", scanned); index !== -1 && index < offset; index = text.indexOf("\n", index + 1)) {
      line += 1;
      lineStart = index + 1;
    }
    scanned = lineStart;
    matches.push({ line, column: offset - lineStart + 1, preview: text.slice(lineStart, lineEndOf(text, offset)).trim().slice(0, PREVIEW_LENGTH) });
  }
  return matches;
}

/** Every occurrence replaced literally; the new text and the count. */
export function replaceOccurrences(text: string, query: string, replacement: string, caseSensitive: boolean): { text: string; count: number } {
  const offsets = findOccurrences(text, query, caseSensitive);
  if (offsets.length === 0) return { text, count: 0 };
  let out = "";
  let at = 0;
  for (const offset of offsets) {
    out += text.slice(at, offset) + replacement;
    at = offset + query.length;
  }
  return { text: out + text.slice(at), count: offsets.length };
}

/** The end of a search result selection: the query's length from the start, never past the line end. */
export function searchResultEnd(text: string, start: number, query: string): number {
  return Math.min(start + query.length, lineEndOf(text, start));
}

import { describe, expect, it } from "vitest";
import { findOccurrences, offsetOfPosition, positionOfOffset, replaceOccurrences, searchResultEnd, selectionContext, textMatches } from "./text";
import { MAX_SELECTION_CONTEXT_LENGTH } from "../types";

describe("engine text helpers", () => {
  const text = "alpha\nBeta beta\n  gamma";

  it.each([
    { offset: 0, line: 1, column: 1 },
    { offset: 5, line: 1, column: 6 },
    { offset: 6, line: 2, column: 1 },
    { offset: 16, line: 3, column: 1 },
    { offset: 999, line: 3, column: 8 },
  ])("offset $offset is $line:$column and back", ({ offset, line, column }) => {
    expect(positionOfOffset(text, offset)).toEqual({ line, column });
    expect(offsetOfPosition(text, line, column)).toBe(Math.min(offset, text.length));
  });

  it("clamps a column past the line end to the line end", () => {
    expect(offsetOfPosition(text, 1, 50)).toBe(5);
    expect(offsetOfPosition(text, 9, 1)).toBe(16);
  });

  it.each([
    { query: "beta", caseSensitive: false, offsets: [6, 11], replaced: "alpha\nX X\n  gamma" },
    { query: "beta", caseSensitive: true, offsets: [11], replaced: "alpha\nBeta X\n  gamma" },
    { query: "a.", caseSensitive: false, offsets: [], replaced: text },
    { query: "", caseSensitive: false, offsets: [], replaced: text },
  ])("finds and replaces '$query' literally (case $caseSensitive)", ({ query, caseSensitive, offsets, replaced }) => {
    expect(findOccurrences(text, query, caseSensitive)).toEqual(offsets);
    expect(replaceOccurrences(text, query, "X", caseSensitive)).toEqual({ text: replaced, count: offsets.length });
  });

  it("does not count overlapping occurrences twice", () => {
    expect(replaceOccurrences("aaaa", "aa", "b", true)).toEqual({ text: "bb", count: 2 });
  });

  it("lists matches with 1-based positions and trimmed previews", () => {
    expect(textMatches(text, [6, 11, 18])).toEqual([
      { line: 2, column: 1, preview: "Beta beta" },
      { line: 2, column: 6, preview: "Beta beta" },
      { line: 3, column: 3, preview: "gamma" },
    ]);
  });

  it("ends a search result selection at the line end", () => {
    expect(searchResultEnd(text, 11, "betaXXXXX")).toBe(15);
    expect(searchResultEnd(text, 0, "al")).toBe(2);
  });

  it("builds selection contexts, cut at the limit and none without a path or range", () => {
    expect(selectionContext("/w/a", text, 11, 6)).toEqual({
      path: "/w/a",
      text: "Beta ",
      startOffset: 6,
      endOffset: 11,
      startLine: 2,
      startColumn: 1,
      endLine: 2,
      endColumn: 6,
      truncated: false,
      originalLength: 5,
    });
    expect(selectionContext("", text, 0, 3)).toBeNull();
    expect(selectionContext("/w/a", text, 3, 3)).toBeNull();
    const long = "x".repeat(MAX_SELECTION_CONTEXT_LENGTH + 5);
    expect(selectionContext("/w/a", long, 0, long.length)).toMatchObject({ truncated: true, originalLength: long.length, text: long.slice(0, MAX_SELECTION_CONTEXT_LENGTH) });
  });
});

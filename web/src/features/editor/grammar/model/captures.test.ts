import { describe, expect, it } from "vitest";
import { captureClass, marksFromCaptures, normalizeMarks } from "./captures";

describe("capture classes", () => {
  it.each([
    { name: "keyword", editor: "cm-ts-keyword", narrow: "cm-ts-keyword" },
    { name: "keyword.control.repeat", editor: "cm-ts-keyword", narrow: "cm-ts-keyword" },
    { name: "attribute", editor: "cm-ts-keyword", narrow: "cm-ts-keyword" },
    { name: "tag.builtin", editor: "cm-ts-keyword", narrow: "cm-ts-keyword" },
    { name: "operator", editor: "cm-ts-keyword", narrow: null },
    { name: "punctuation.bracket", editor: "cm-ts-keyword", narrow: null },
    { name: "comment.documentation", editor: "cm-ts-comment", narrow: "cm-ts-comment" },
    { name: "boolean", editor: "cm-ts-number", narrow: "cm-ts-number" },
    { name: "constant.builtin", editor: "cm-ts-number", narrow: "cm-ts-number" },
    { name: "number.float", editor: "cm-ts-number", narrow: "cm-ts-number" },
    { name: "constructor", editor: "cm-ts-function", narrow: "cm-ts-function" },
    { name: "function.method", editor: "cm-ts-function", narrow: "cm-ts-function" },
    { name: "method", editor: "cm-ts-function", narrow: null },
    { name: "property", editor: "cm-ts-function", narrow: null },
    { name: "string.special", editor: "cm-ts-string", narrow: "cm-ts-string" },
    { name: "type.definition", editor: "cm-ts-type", narrow: "cm-ts-type" },
    { name: "variable.builtin", editor: "cm-ts-keyword", narrow: "cm-ts-keyword" },
    { name: "variable.parameter", editor: null, narrow: null },
    { name: "variable", editor: null, narrow: null },
    { name: "label", editor: null, narrow: null },
    { name: "embedded", editor: null, narrow: null },
    { name: "toString", editor: null, narrow: null },
  ])("$name → $editor (code blocks: $narrow)", ({ name, editor, narrow }) => {
    expect(captureClass(name)).toBe(editor);
    expect(captureClass(name, true)).toBe(narrow);
  });
});

describe("marks", () => {
  it("clamps offsets to the text, drops empty ranges and sorts by start, then end", () => {
    expect(
      normalizeMarks(
        [
          { from: 8, to: 20, className: "b" },
          { from: -3, to: 2, className: "a" },
          { from: 4, to: 4, className: "empty" },
          { from: 12, to: 15, className: "past-end" },
          { from: 0, to: 1, className: "first" },
          { from: 8, to: 9, className: "short" },
        ],
        10,
      ),
    ).toEqual([
      { from: 0, to: 1, className: "first" },
      { from: 0, to: 2, className: "a" },
      { from: 8, to: 9, className: "short" },
      { from: 8, to: 10, className: "b" },
    ]);
  });

  it("leaves captures without a class out", () => {
    expect(
      marksFromCaptures(
        [
          { name: "variable", from: 0, to: 3 },
          { name: "keyword", from: 4, to: 6 },
          { name: "property", from: 7, to: 8 },
        ],
        8,
        true,
      ),
    ).toEqual([{ from: 4, to: 6, className: "cm-ts-keyword" }]);
  });
});

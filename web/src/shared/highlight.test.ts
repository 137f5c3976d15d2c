import { afterEach, describe, expect, it } from "vitest";
import { applyHighlightRanges, grammarForLanguage, highlightCode, registerCodeHighlighter } from "./highlight";

describe("code grammars", () => {
  it.each([
    ["c", "c"],
    ["C", "c"],
    ["cc", "cpp"],
    ["cpp", "cpp"],
    ["c++", "cpp"],
    ["cxx", "cpp"],
    ["h", "cpp"],
    ["HPP", "cpp"],
    ["hxx", "cpp"],
    ["py", "python"],
    ["python", "python"],
    ["rs", "rust"],
    ["Rust", "rust"],
    ["ts", null],
    ["", null],
  ])("%j uses %j", (language, grammar) => {
    expect(grammarForLanguage(language)).toBe(grammar);
  });
});

describe("applyHighlightRanges", () => {
  const seg = (text: string, className: string | null = null) => ({ text, className });
  it.each([
    ["no ranges", "int a;", [], [seg("int a;")]],
    ["one range in the middle", "int a;", [{ start: 4, end: 5, className: "v" }], [seg("int "), seg("a", "v"), seg(";")]],
    [
      "ranges out of order",
      "int a;",
      [
        { start: 4, end: 5, className: "v" },
        { start: 0, end: 3, className: "k" },
      ],
      [seg("int", "k"), seg(" "), seg("a", "v"), seg(";")],
    ],
    ["a range past the end is clamped", "ab", [{ start: 1, end: 99, className: "x" }], [seg("a"), seg("b", "x")]],
    ["a negative start is clamped", "ab", [{ start: -5, end: 1, className: "x" }], [seg("a", "x"), seg("b")]],
    ["a range wholly outside is skipped", "ab", [{ start: 5, end: 9, className: "x" }], [seg("ab")]],
    ["an empty or reversed range is skipped", "ab", [{ start: 1, end: 1, className: "x" }, { start: 2, end: 0, className: "y" }], [seg("ab")]],
    [
      "an overlapping range is skipped",
      "abcdef",
      [
        { start: 0, end: 4, className: "x" },
        { start: 2, end: 6, className: "y" },
        { start: 4, end: 6, className: "z" },
      ],
      [seg("abcd", "x"), seg("ef", "z")],
    ],
    ["an empty text", "", [{ start: 0, end: 3, className: "x" }], [seg("")]],
  ])("%s", (_name, text, ranges, expected) => {
    expect(applyHighlightRanges(text, ranges)).toEqual(expected);
  });
});

describe("the highlighting seam", () => {
  afterEach(() => registerCodeHighlighter(null));

  it("gives nothing until a highlighter is installed, or when it fails", async () => {
    expect(await highlightCode("c", "int a;")).toBeNull();
    registerCodeHighlighter(async (grammar, text) => [{ start: 0, end: text.length, className: grammar }]);
    expect(await highlightCode("rust", "fn")).toEqual([{ start: 0, end: 2, className: "rust" }]);
    registerCodeHighlighter(async () => {
      throw new Error("grammar failed to load");
    });
    expect(await highlightCode("c", "x")).toBeNull();
  });
});

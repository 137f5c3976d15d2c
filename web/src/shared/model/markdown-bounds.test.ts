import { describe, expect, it } from "vitest";
import { boundMarkdown } from "./markdown-bounds";

const nestedList = (levels: number) => Array.from({ length: levels }, (_, i) => `${"  ".repeat(i)}- x`).join("\n");
const nestedQuotes = (levels: number) => `${"> ".repeat(levels)}x`;

describe("boundMarkdown", () => {
  // [name, text, limit, lines kept as Markdown (-1: all)]
  const cases: [string, string, number, number][] = [
    ["a list within the bound", nestedList(4), 4, -1],
    ["a list one level too deep", nestedList(5), 4, 4],
    ["ordered items nested by three blanks", Array.from({ length: 6 }, (_, i) => `${"   ".repeat(i)}1. x`).join("\n"), 4, 4],
    ["items nested by tabs", Array.from({ length: 6 }, (_, i) => `${"\t".repeat(i)}- x`).join("\n"), 4, 4],
    ["items opened on one line", "- - - - - x\nnext", 4, 0],
    ["quotes within the bound", nestedQuotes(4), 4, -1],
    ["quotes on one line", `${nestedQuotes(5)}\nnext`, 4, 0],
    ["quotes on lines of their own", Array.from({ length: 6 }, (_, i) => `${">".repeat(i + 1)} x`).join("\n"), 4, 4],
    ["lists inside a quote", Array.from({ length: 6 }, (_, i) => `> ${"  ".repeat(i)}- x`).join("\n"), 4, 3],
    ["quotes and lists alternating", "- > - > - x", 4, 0],
    ["a list that closes and opens again", [nestedList(4), "", nestedList(4)].join("\n"), 4, -1],
    ["deep indentation inside fenced code", ["```", ...nestedList(40).split("\n"), "```", "- after"].join("\n"), 4, -1],
    [
      "a fence inside a list item ends with the item",
      ["- item", "  ```", "  code", nestedList(8)].join("\n"),
      4,
      7,
    ],
    ["indented code outside lists", "para\n\n        deep code line\n                deeper", 4, -1],
    ["a run of emphasis marks nesting past the bound", `ok\n${"*".repeat(9)}x${"*".repeat(9)}`, 4, 1],
    ["a rule of many marks", `${"*".repeat(80)}\nafter`, 4, -1],
  ];
  it.each(cases)("%s", (_name, text, limit, kept) => {
    const { markdown, rest } = boundMarkdown(text, limit);
    const lines = text.split("\n");
    if (kept < 0) {
      expect({ markdown, rest }).toEqual({ markdown: text, rest: "" });
      return;
    }
    expect(markdown).toBe(lines.slice(0, kept).join("\n"));
    expect(rest).toBe(lines.slice(kept).join("\n"));
  });

  it("counts inline openers per block, from each blank line", () => {
    const line = "*a* `b` [c] ~d~";
    expect(boundMarkdown([line, line].join("\n"), 32, 8)).toEqual({ markdown: line, rest: line });
    expect(boundMarkdown([line, "", line].join("\n"), 32, 8).rest).toBe("");
  });

  it("reads the hostile answers at once and keeps only a shallow head", () => {
    const inputs = [nestedList(2000), nestedQuotes(5000), "[".repeat(5 * 1024 * 1024), "*a ".repeat(1024 * 1024)];
    for (const text of inputs) {
      // Linear: a quadratic read of these sizes would run past the test's time-out.
      const { markdown, rest } = boundMarkdown(text);
      expect(markdown + (rest === "" || markdown === "" ? "" : "\n") + rest).toBe(text);
      expect(markdown.length).toBeLessThan(10_000);
    }
  });
});

import { describe, expect, it } from "vitest";
import { boundMarkdown, boundMarkdownHead } from "./markdown-bounds";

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
    ["quotes opening a list each, one more a line", Array.from({ length: 6 }, (_, i) => `${"> ".repeat(i)}- x`).join("\n"), 4, 4],
    // Code is never nesting, whatever marks its lines begin with.
    ["quote and list marks inside fenced code", ["```", ...Array.from({ length: 40 }, (_, i) => (i % 2 ? "> ".repeat(i) : "- ".repeat(i)) + "x"), "```", "after"].join("\n"), 4, -1],
    ["quote marks inside a tilde fence", ["~~~ text", `${"> ".repeat(40)}x`, ...nestedList(10).split("\n"), "~~~", "after"].join("\n"), 4, -1],
    ["a fence in a quote holding more quote marks", ["> ```", `> ${"> ".repeat(40)}x`, ">x", "> ```", "after"].join("\n"), 4, -1],
    ["a fence in a list item holding a run of quote marks", ["- item", "  ```", `  ${">".repeat(40)}`, "  ```", "- next"].join("\n"), 4, -1],
    ["a fence indented by two blanks holding unindented list marks", ["  ```", `${"- ".repeat(40)}x`, "  ```"].join("\n"), 4, -1],
    ["a fence ends with the quote that held it", ["> ```", "> code", `${"- ".repeat(6)}x`].join("\n"), 4, 2],
    // Line breaks written as carriage return and line feed.
    ["a list one level too deep, CRLF", nestedList(5).split("\n").join("\r\n"), 4, 4],
    ["quote marks inside fenced code, CRLF", ["```", `${"> ".repeat(40)}x`, "```", ...nestedList(6).split("\n")].join("\r\n"), 4, 7],
  ];
  it.each(cases)("%s", (_name, text, limit, kept) => {
    const { markdown, rest } = boundMarkdown(text, limit);
    const lines = text.split("\n");
    if (kept < 0) {
      expect({ markdown, rest }).toEqual({ markdown: text, rest: "" });
      return;
    }
    expect(markdown).toBe(lines.slice(0, kept).join("\n").replace(/\r$/, ""));
    expect(rest).toBe(lines.slice(kept).join("\n"));
  });

  it("counts inline openers per block, from each blank line", () => {
    const line = "*a* `b` [c] ~d~";
    expect(boundMarkdown([line, line].join("\n"), 32, 8)).toEqual({ markdown: line, rest: line });
    expect(boundMarkdown([line, "", line].join("\n"), 32, 8).rest).toBe("");
    // A blank line of a text with CRLF line breaks is blank too.
    expect(boundMarkdown([line, "", line].join("\r\n"), 32, 8).rest).toBe("");
    expect(boundMarkdown([line, line].join("\r\n"), 32, 8)).toEqual({ markdown: line, rest: line });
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

  it("reads only the lines that start within the head, each of them to its end", () => {
    const prose = "Plain prose within every bound.\n".repeat(100);
    const deep = nestedList(10);
    // Crossed after the head: not read that far.
    expect(boundMarkdownHead(`${prose}\n${deep}`, 1000, 4)).toBeNull();
    expect(boundMarkdown(`${prose}\n${deep}`, 4).rest).not.toBe("");
    // Crossed within it: the same cut as the whole read.
    expect(boundMarkdownHead(`${deep}\n\n${prose}`, 1000, 4)).toEqual(boundMarkdown(`${deep}\n\n${prose}`, 4));
    // A line that starts within the head is read to its end, however long.
    const line = `${"word ".repeat(1000)}${"*a* ".repeat(50)}`;
    expect(boundMarkdownHead(line, 100, 32, 20)).toEqual({ markdown: "", rest: line });
  });
});

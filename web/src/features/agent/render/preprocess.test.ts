import { describe, expect, it } from "vitest";
import {
  convertLatexDelimiters,
  prepareAgentMarkdown,
  removeProtocolTextForDisplay,
  extendMarkdownGroups,
  groupMarkdownBlocks,
  NO_FROZEN_GROUPS,
  splitMarkdownBlocks,
  splitThinkingSegments,
  unwrapMarkdownFences,
} from "./preprocess";

describe("protocol text removed for display", () => {
  it.each([
    [
      "the tool usage facts",
      "Done.\n\n[Brackwen tool usage facts for this assistant message]\n- Tool call count: 1\n- Tool result count: 1\n\nNext",
      "Done.\n\nNext",
    ],
    ["workspace tool results with their JSON", 'A\n[Brackwen workspace tool results for this assistant message]\n[{"ok":true}]\nB', "A\n\nB"],
    ["a bare tool block", 'Before <BRACKWEN-TOOL>{"name":"read_file"}</brackwen-tool> after', "Before  after"],
    ["an executed marker with its JSON", '[brackwen assistant read_file - already executed] {"a":1}\nText', "Text"],
    [
      "an internal fence made well-formed on lines of its own",
      'Let me check. ```brackwen-tool {"name":"list_workspace","arguments":{}}``` Then more.',
      'Let me check.\n\n```brackwen-tool\n{"name":"list_workspace","arguments":{}}\n```\n\nThen more.',
    ],
    [
      "an unterminated internal fence closed after its JSON",
      'Step\n```brackwen-subagents\n{"tasks":[1]}\nAfter',
      'Step\n\n```brackwen-subagents\n{"tasks":[1]}\n```\n\nAfter',
    ],
    ["an internal fence without a JSON object is removed to its end", "A\n```brackwen-tool\nnot json\n```\nB", "A\n\nB"],
    ["other fences stay", "```ts\nlet a = 1;\n```", "```ts\nlet a = 1;\n```"],
  ])("%s", (_name, input, expected) => {
    expect(removeProtocolTextForDisplay(input)).toBe(expected);
  });
});

describe("Markdown fences unwrapped", () => {
  it.each([
    ["a markdown fence", "Intro\n```markdown\n# Title\n- item\n```\nOutro", "Intro\n# Title\n- item\nOutro"],
    ["an md fence in any case", "```MD\n**bold**\n```", "**bold**"],
    [
      "a code block inside stays",
      "```md\nText\n```ts\nlet a = 1;\n```\nMore\n```",
      "Text\n```ts\nlet a = 1;\n```\nMore",
    ],
    ["an md fence inside a code block is code", "```text\n```md\nx\n```", "```text\n```md\nx\n```"],
    ["an unterminated one runs to the end", "```markdown\n# A", "# A"],
    ["other languages stay", "```python\nprint(1)\n```", "```python\nprint(1)\n```"],
  ])("%s", (_name, input, expected) => {
    expect(unwrapMarkdownFences(input)).toBe(expected);
  });
});

describe("LaTeX delimiters made math", () => {
  it.each([
    ["inline parentheses", "Energy \\(E = mc^2\\) holds.", "Energy $E = mc^2$ holds."],
    ["display brackets on lines of their own", "Formula:\n\\[\nx^2 + y^2\n\\]\nEnd", "Formula:\n$$\nx^2 + y^2\n$$\nEnd"],
    ["display brackets alone on one line", "  \\[ a+b \\]  ", "  $$\n  a+b\n  $$"],
    ["display brackets inside a line are inline math in display style", "so \\[a\\] here", "so $\\displaystyle a$ here"],
    ["an escaped backslash is no delimiter", "path C:\\\\(x) and \\\\[y]", "path C:\\\\(x) and \\\\[y]"],
    ["an unclosed delimiter stays", "only \\( open", "only \\( open"],
    ["inline code stays literal", "code `\\[x\\]` and \\(y\\)", "code `\\[x\\]` and $y$"],
    ["fenced code stays literal", "```tex\n\\[x\\]\n```\n\\(z\\)", "```tex\n\\[x\\]\n```\n$z$"],
    ["double backtick spans stay literal", "``a ` \\(b\\)`` \\(c\\)", "``a ` \\(b\\)`` $c$"],
  ])("%s", (_name, input, expected) => {
    expect(convertLatexDelimiters(input)).toBe(expected);
  });
});

describe("thinking segments", () => {
  it.each([
    ["plain text", "Answer", [["answer", "Answer"]]],
    [
      "a block before the answer",
      "<think>plan</think>\nAnswer",
      [
        ["thinking", "plan"],
        ["answer", "Answer"],
      ],
    ],
    [
      "tags of either pair in any case",
      "A <MM:Think>x</mm:think> B <THINK>y</think>",
      [
        ["answer", "A"],
        ["thinking", "x"],
        ["answer", "B"],
        ["thinking", "y"],
      ],
    ],
    [
      "a bare closing tag makes the text before it thinking",
      "reasoning here</think>The answer",
      [
        ["thinking", "reasoning here"],
        ["answer", "The answer"],
      ],
    ],
    ["an unclosed block runs to the end", "Hi <think>still thinking", [["answer", "Hi"], ["thinking", "still thinking"]]],
    ["blank thinking is dropped", "<think>  </think>Answer", [["answer", "Answer"]]],
    ["tags inside code stay text", "```xml\n<think>x</think>\n```", [["answer", "```xml\n<think>x</think>\n```"]]],
    ["tags inside inline code stay text", "Use `<think>` tags", [["answer", "Use `<think>` tags"]]],
  ])("%s", (_name, input, expected) => {
    expect(splitThinkingSegments(input).map((segment) => [segment.kind, segment.text])).toEqual(expected);
  });
});

it("prepares model text with every step in order", () => {
  const text = [
    "<think>Check \\(a\\)</think>",
    "```markdown",
    "Result \\(x\\):",
    "\\[",
    "y = 2",
    "\\]",
    "```",
    '```brackwen-tool {"name":"read_file"}```',
    "[Brackwen tool usage facts for this assistant message]",
    "- Tool call count: 1",
  ].join("\n");
  expect(prepareAgentMarkdown(text)).toEqual([
    { kind: "thinking", text: "Check $a$" },
    { kind: "answer", text: 'Result $x$:\n$$\ny = 2\n$$\n\n```brackwen-tool\n{"name":"read_file"}\n```' },
  ]);
});

describe("Markdown blocks", () => {
  it.each([
    ["paragraphs", "One\n\nTwo\n\n\nThree", ["One", "Two", "Three"]],
    ["a fence with blank lines stays whole", "A\n\n```py\nx = 1\n\ny = 2\n```\n\nB", ["A", "```py\nx = 1\n\ny = 2\n```", "B"]],
    ["display math with blank lines stays whole", "$$\na\n\nb\n$$\n\nC", ["$$\na\n\nb\n$$", "C"]],
    ["an indented continuation stays with its item", "- item\n\n  more of it\n\nNext", ["- item\n\n  more of it", "Next"]],
    ["definitions keep the text whole", "See [a].\n\n[a]: https://example.com", ["See [a].\n\n[a]: https://example.com"]],
    ["leading and trailing blank lines go", "\n\nA\n\n", ["A"]],
    ["an unterminated fence runs to the end", "```\nx\n\ny", ["```\nx\n\ny"]],
    ["items of a loose list stay together", "1. a\n\n2. b\n\nAfter\n\n- c", ["1. a\n\n2. b", "After", "- c"]],
    ["an HTML comment runs to its end marker", "<!-- a\n\nb -->\n\nC", ["<!-- a\n\nb -->", "C"]],
    ["a raw <pre> runs to its closing tag", "<pre>\nx\n\ny</pre>\n\nC", ["<pre>\nx\n\ny</pre>", "C"]],
    ["an HTML block closed on its line cuts", "<!-- a -->\n\nB", ["<!-- a -->", "B"]],
  ])("%s", (_name, input, expected) => {
    expect(splitMarkdownBlocks(input)).toEqual(expected);
  });
});

it.each([
  [["aa", "bb", "cc", "d"], 4, ["aa\n\nbb", "cc\n\nd"]],
  [["aaaaa", "b"], 4, ["aaaaa", "b"]],
  [["a"], 4, ["a"]],
  [[], 4, []],
])("groups blocks %j of at least %d characters", (blocks, size, expected) => {
  expect(groupMarkdownBlocks(blocks, size)).toEqual(expected);
});

describe("groups kept while an answer grows", () => {
  const frozen = (blocks: string[], groups: string[]) => ({ blocks, groups });
  it.each([
    ["a short last group stays open", NO_FROZEN_GROUPS, ["aaaa", "b"], false, frozen(["aaaa"], ["aaaa"]), ["aaaa", "b"]],
    ["a final call closes it", NO_FROZEN_GROUPS, ["aaaa", "b"], true, frozen(["aaaa", "b"], ["aaaa", "b"]), ["aaaa", "b"]],
    [
      "earlier groups are kept as they were cut",
      frozen(["a", "b"], ["a\n\nb"]),
      ["a", "b", "cccc", "d"],
      false,
      frozen(["a", "b", "cccc"], ["a\n\nb", "cccc"]),
      ["a\n\nb", "cccc", "d"],
    ],
    [
      "a changed earlier block cuts again from the start",
      frozen(["a", "b"], ["a\n\nb"]),
      ["a", "x", "cccc"],
      true,
      frozen(["a", "x", "cccc"], ["a\n\nx\n\ncccc"]),
      ["a\n\nx\n\ncccc"],
    ],
    ["fewer blocks than kept cut again", frozen(["aaaa", "bbbb"], ["aaaa", "bbbb"]), ["aaaa"], true, frozen(["aaaa"], ["aaaa"]), ["aaaa"]],
  ])("%s", (_name, previous, blocks, final, expectedFrozen, expectedGroups) => {
    const result = extendMarkdownGroups(previous, blocks, 4, final);
    expect(result.frozen).toEqual(expectedFrozen);
    expect(result.groups).toEqual(expectedGroups);
  });

  it("keeps the kept groups' texts as the same strings, so that drawn groups are not parsed again", () => {
    const first = extendMarkdownGroups(NO_FROZEN_GROUPS, ["aaaa", "bbbb"], 4, false);
    const second = extendMarkdownGroups(first.frozen, ["aaaa", "bbbb", "cccc"], 4, false);
    expect(second.groups.slice(0, 2)).toEqual(first.groups);
    expect(second.groups[0]).toBe(first.groups[0]);
  });
});

import { describe, expect, it } from "vitest";
import { mindMapDocumentFromData, type MindMapDocument, type MindMapNode } from "../../../workbench/documents/model/mindmap/document";
import {
  escapeOutlineTopic,
  markdownSavePath,
  markdownToMindMapDocument,
  mindMapDocumentToMarkdown,
  outlineTopicText,
  pngSavePath,
  proposedMarkdownPath,
  proposedPngPath,
} from "./outline";

/** A tree as nested [topic, children] pairs, ids left out. */
type Shape = [string, Shape[]?];

function shape(node: MindMapNode): Shape {
  return node.children ? [node.topic, node.children.map(shape)] : [node.topic];
}

function build([topic, children]: Shape, path = "n"): MindMapNode {
  const node: MindMapNode = { id: path, topic };
  if (children) node.children = children.map((child, index) => build(child, `${path}-${index}`));
  return node;
}

const documentOf = (tree: Shape): MindMapDocument => mindMapDocumentFromData({ nodeData: build(tree), direction: 2 });

describe("mindMapDocumentToMarkdown", () => {
  it("writes the root as a heading and descendants depth first, two blanks per level", () => {
    const text = mindMapDocumentToMarkdown(documentOf(["Root", [["A", [["A1"], ["A2", [["deep"]]]]], ["B"]]]));
    expect(text).toBe("# Root\n- A\n  - A1\n  - A2\n    - deep\n- B\n");
  });

  it.each([
    ["a*b_c", "a\\*b\\_c"],
    ["\\path", "\\\\path"],
    ["`code`", "\\`code\\`"],
    ["{x} [y] (z)", "\\{x\\} \\[y\\] \\(z\\)"],
    ["#1 + 2 - 3. !", "\\#1 \\+ 2 \\- 3\\. \\!"],
    ["line\nbreak", "line break"],
    ["  ", "Untitled"],
    ["<b> & ~ |", "<b> & ~ |"],
  ])("escapes %j as %j", (topic, line) => {
    expect(escapeOutlineTopic(topic)).toBe(line);
  });
});

describe("markdownToMindMapDocument", () => {
  const cases: [string, string, Shape][] = [
    ["a level-1 heading becomes the root", "# Plan\n- a\n- b\n", ["Plan", [["a"], ["b"]]]],
    ["a first level-2 heading goes under the default root", "## Part\n- item\n", ["file", [["Part", [["item"]]]]]],
    ["headings under a heading root nest by level", "# R\n## A\n### A1\n## B\n- b1\n", ["R", [["A", [["A1"]]], ["B", [["b1"]]]]]],
    ["a second level-1 heading is a child", "# R\n# S\n", ["R", [["S"]]]],
    ["list indentation by blanks", "# R\n- a\n  - b\n    - c\n- d\n", ["R", [["a", [["b", [["c"]]]]], ["d"]]]],
    ["list indentation by tabs", "# R\n- a\n\t- b\n\t\t- c\n", ["R", [["a", [["b", [["c"]]]]]]]],
    ["numbered and other bullets", "# R\n1. a\n2) b\n+ c\n* d\n", ["R", [["a"], ["b"], ["c"], ["d"]]]],
    ["too deep an indentation is clamped to one below the deepest", "# R\n- a\n        - b\n", ["R", [["a", [["b"]]]]]],
    ["a plain first line is the root, later ones children", "Title\nmore text\n- item\n", ["Title", [["more text"], ["item"]]]],
    ["CRLF and CR line ends", "# R\r\n- a\r- b\r\n", ["R", [["a"], ["b"]]]],
    ["no lines at all", "\n  \n", ["file"]],
    ["markup is stripped from topics", "# **R**\n- [ ] task\n- [x] done\n- ![alt](i.png) [text](u) `c` ~s~ <i>h</i>\n", ["R", [["task"], ["done"], ["alt text c s h"]]]],
  ];
  it.each(cases)("%s", (_name, text, tree) => {
    const document = markdownToMindMapDocument(text, "file");
    expect(shape(document.data.nodeData)).toEqual(tree);
    expect(document.data.direction).toBe(2);
  });

  it("gives every node its own id", () => {
    const document = markdownToMindMapDocument("# R\n- a\n- a\n", "file");
    const ids = [document.data.nodeData.id, ...(document.data.nodeData.children ?? []).map((child) => child.id)];
    expect(new Set(ids).size).toBe(3);
  });
});

describe("outline round trip", () => {
  const topics = ["a * b", "# not a heading", "[x] not a task", "`tick` and ``double``", "back\\slash \\* mixed", "1. numbered", "- dash", "(a) {b} [c] + ! ."];
  it.each(topics)("%j survives export and import", (topic) => {
    const exported = mindMapDocumentToMarkdown(documentOf(["Root", [[topic, [[topic]]]]]));
    expect(shape(markdownToMindMapDocument(exported, "file").data.nodeData)).toEqual(["Root", [[topic, [[topic]]]]]);
  });

  it("keeps escaped characters when the markup around them is stripped", () => {
    expect(outlineTopicText("**bold** \\*star\\* \\\\")).toBe("bold *star* \\");
  });
});

describe("export and import paths", () => {
  it.each([
    ["/w/Plan.mind.json", "/w/Plan.md"],
    ["/w/Plan.MIND.JSON", "/w/Plan.md"],
    ["/w/notes.json", "/w/notes.json.md"],
  ])("outline proposed for %s is %s", (tabPath, proposed) => {
    expect(proposedMarkdownPath(tabPath)).toBe(proposed);
  });

  it.each([
    ["/w/out", "/w/out.md"],
    ["/w/out.MD", "/w/out.MD"],
    ["/w/out.Markdown", "/w/out.Markdown"],
    ["/w/out.txt", "/w/out.txt.md"],
  ])("outline saved as %s goes to %s", (chosen, path) => {
    expect(markdownSavePath(chosen)).toBe(path);
  });

  it.each([
    ["/w/Plan.mind.json", "/w/Plan.png"],
    ["/w/map.json", "/w/map.png"],
    ["/w.d/map", "/w.d/map.png"],
    ["/w/.hidden", "/w/.hidden.png"],
  ])("image proposed for %s is %s", (tabPath, proposed) => {
    expect(proposedPngPath(tabPath)).toBe(proposed);
  });

  it.each([
    ["/w/out", "/w/out.png"],
    ["/w/out.PNG", "/w/out.PNG"],
    ["/w/out.jpg", "/w/out.jpg.png"],
  ])("image saved as %s goes to %s", (chosen, path) => {
    expect(pngSavePath(chosen)).toBe(path);
  });
});

// The writer keeps each untouched block's text and the joined text around an
// edit; after typing, splitting, joining and deleting across blocks its
// output is still the framework's whole-document output.
import { Editor } from "@tiptap/core";
import { afterAll, describe, expect, test } from "vitest";
import { createMarkdownExtensions } from "./extensions";
import { markdownDocumentNode, markdownManagerOf, writeMarkdownDocument, writeMarkdownJson } from "./markdown-document";

const SOURCE = [
  "# Title",
  "First paragraph with **bold** and a [link](x.md).",
  "",
  "- one\n- two\n  - nested",
  "1. first\n2. second",
  "| a | b |\n| --- | :-: |\n| 1 | 2 |",
  "```mermaid\ngraph TD; A-->B\n```",
  "<span style=\"color: #b42318\">styled</span> text",
  "Last paragraph.",
].join("\n\n");

const editor = new Editor({ extensions: createMarkdownExtensions() });
afterAll(() => editor.destroy());

const whole = () => writeMarkdownJson(markdownManagerOf(editor), editor.state.doc.toJSON());
const kept = () => writeMarkdownDocument(markdownManagerOf(editor), editor.state.doc);

describe("the block-by-block writer", () => {
  test.each([
    ["typing in a middle block", () => editor.chain().setTextSelection(12).insertContent("x").run()],
    ["splitting a block", () => editor.chain().setTextSelection(20).splitBlock().run()],
    ["joining two blocks", () => editor.chain().setTextSelection(20).joinBackward().run()],
    ["an empty paragraph before a block", () => editor.chain().setTextSelection(1).splitBlock().splitBlock().run()],
    ["deleting across blocks", () => editor.chain().deleteRange({ from: 5, to: 60 }).run()],
    ["deleting everything", () => editor.chain().selectAll().deleteSelection().run()],
    ["typing into the emptied document", () => editor.chain().insertContent("again").run()],
  ])("after %s", (_name, edit) => {
    expect(kept()).toBe(whole());
    edit();
    expect(kept()).toBe(whole());
  });

  test("a document read from text writes as the whole-document writer does", () => {
    const manager = markdownManagerOf(editor);
    const node = markdownDocumentNode(editor.schema, manager, SOURCE);
    expect(writeMarkdownDocument(manager, node)).toBe(writeMarkdownJson(manager, node.toJSON()));
  });
});

// The document the edits start from.
editor.commands.setContent(SOURCE, { contentType: "markdown" });

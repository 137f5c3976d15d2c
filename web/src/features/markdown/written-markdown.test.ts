// The block-by-block output: after any edit its text is the one a fresh
// writing gives, only the replaced blocks (and the one after them) are
// written again, and two outputs compare equal exactly when their texts do.
import { Schema, type Node as ProseMirrorNode } from "@tiptap/pm/model";
import { EditorState, TextSelection, type Transaction } from "@tiptap/pm/state";
import { describe, expect, test } from "vitest";
import { type BlockWriter, sameWrittenMarkdown, writeBlocks, type WrittenMarkdown } from "./written-markdown";

const schema = new Schema({
  nodes: {
    doc: { content: "block+" },
    paragraph: { group: "block", content: "text*" },
    text: {},
  },
});

const paragraph = (text: string) => schema.nodes.paragraph.create(null, text === "" ? null : schema.text(text));
const documentOf = (texts: string[]) => schema.nodes.doc.create(null, texts.map(paragraph));

// A block's text depends on the block before it, as the real writer's does
// for a block after an empty paragraph.
const written: ProseMirrorNode[] = [];
const write: BlockWriter = (block, previous) => {
  written.push(block);
  return (previous !== null && previous.childCount === 0 ? "~" : "") + block.textContent;
};
const fresh = (doc: ProseMirrorNode) => {
  const pieces: string[] = [];
  doc.forEach((block, _offset, index) => pieces.push(write(block, index > 0 ? doc.child(index - 1) : null)));
  const text = pieces.join("\n\n");
  return /^[\s\u00A0]*$/.test(text) ? "" : text;
};

// 150 blocks: long enough for the joined runs to be built in groups.
const START = Array.from({ length: 150 }, (_, index) => `Block ${index} text`);
/** The position inside the n-th block, `offset` characters in. */
function at(state: { doc: ProseMirrorNode }, block: number, offset = 3): number {
  let position = 0;
  for (let index = 0; index < block; index += 1) position += state.doc.child(index).nodeSize;
  return position + 1 + offset;
}

type Step = [name: string, edit: (state: EditorState) => Transaction, rewritten: number | null];
const type = (block: number, text: string, offset = 3) => (state: EditorState) => state.tr.setSelection(TextSelection.create(state.doc, at(state, block, offset))).insertText(text);
const STEPS: Step[] = [
  ["a letter in block 70", type(70, "x"), 2],
  ["another letter in block 70 (runs kept)", type(70, "y"), 2],
  ["a letter in the last block", type(149, "z"), 1],
  ["a letter in the first block", type(0, "a"), 2],
  ["splitting block 40", (state) => state.tr.split(at(state, 40)), 3],
  ["splitting it ten more times (the loose blocks are joined again)", (state) => {
    const tr = state.tr;
    for (let count = 0; count < 10; count += 1) tr.split(at(tr, 41 + count, 1));
    return tr;
  }, null],
  ["emptying block 90, so that block 91 follows an empty paragraph", (state) => state.tr.delete(at(state, 90, 0), at(state, 90, 0) + state.doc.child(90).content.size), 2],
  ["removing the empty block 90", (state) => state.tr.delete(at(state, 90, 0) - 1, at(state, 90, 0) + 1), 1],
  ["removing blocks 10 to 19", (state) => state.tr.delete(at(state, 10, 0) - 1, at(state, 20, 0) - 1), 1],
  ["removing the first block", (state) => state.tr.delete(0, state.doc.child(0).nodeSize), 1],
  ["replacing everything with blank blocks", (state) => state.tr.replaceWith(0, state.doc.content.size, [paragraph(" "), paragraph("")]), 2],
  ["typing into the blank document", type(0, "again", 0), 2],
];

describe("writing a document block by block", () => {
  test("each edit writes the replaced blocks again and gives the text of a fresh writing", () => {
    let state = EditorState.create({ doc: documentOf(START) });
    let output: WrittenMarkdown = writeBlocks(state.doc, write, null);
    expect(output.text).toBe(fresh(state.doc));
    for (const [name, edit, rewritten] of STEPS) {
      state = state.apply(edit(state));
      written.length = 0;
      output = writeBlocks(state.doc, write, output);
      if (rewritten !== null) expect(written.length, name).toBe(rewritten);
      written.length = 0;
      expect(output.text, name).toBe(fresh(state.doc));
      expect(output.length, name).toBe(output.pieces.join("\n\n").length);
      expect(output.endsWithLineBreak, name).toBe(output.text.endsWith("\n"));
    }
  });

  test("the same document node gives the same output without writing", () => {
    const doc = documentOf(["a", "b"]);
    const output = writeBlocks(doc, write, null);
    written.length = 0;
    expect(writeBlocks(doc, write, output)).toBe(output);
    expect(written).toEqual([]);
  });
});

/** An output of given block texts, built as an edit of another document would build it. */
function outputOf(pieces: string[], from?: string[]): WrittenMarkdown {
  const byText: BlockWriter = (block) => block.textContent;
  const doc = documentOf(pieces);
  return writeBlocks(doc, byText, from ? writeBlocks(documentOf(from), byText, null) : null);
}

describe("comparing outputs", () => {
  test.each([
    ["the same blocks", ["a", "b", "c"], ["a", "b", "c"], true],
    ["one block changed, same length", ["a", "b", "c"], ["a", "x", "c"], false],
    ["blocks cut in other places, same text", ["a\n\nb", "c"], ["a", "b\n\nc"], true],
    ["blocks cut in other places, other text", ["a\n\nb", "c"], ["a", "b\n\nd"], false],
    ["a separator more at the end", ["a", ""], ["a"], false],
    ["an empty block in the middle against a blank line", ["a", "", "b"], ["a\n\n\n\nb"], true],
    ["blank documents write nothing", [" ", ""], ["&nbsp;"], true],
    ["a blank document against a letter", [""], ["a"], false],
  ])("%s", (_name, a, b, same) => {
    expect(sameWrittenMarkdown(outputOf(a), outputOf(b))).toBe(same);
    expect(sameWrittenMarkdown(outputOf(b), outputOf(a))).toBe(same);
  });

  test("outputs compare as their texts do, for every pair of short block lists", () => {
    const alphabet = ["a", "b", "", "\n", "a\n\nb"];
    const lists: string[][] = [[]];
    for (let length = 1; length <= 3; length += 1) {
      for (const list of lists.filter((candidate) => candidate.length === length - 1)) for (const piece of alphabet) lists.push([...list, piece]);
    }
    const nonEmpty = lists.filter((list) => list.length > 0);
    const outputs = nonEmpty.map((list) => outputOf(list));
    let mismatches = 0;
    for (const a of outputs) for (const b of outputs) if (sameWrittenMarkdown(a, b) !== (a.text === b.text)) mismatches += 1;
    expect(mismatches).toBe(0);
  });

  test("an edited output against the one before it and against its source", () => {
    const source = Array.from({ length: 100 }, (_, index) => `p${index}`);
    const edited = [...source];
    edited[50] = "p5x";
    const after = outputOf(edited, source);
    expect(sameWrittenMarkdown(after, outputOf(source))).toBe(false);
    edited[50] = "p50";
    expect(sameWrittenMarkdown(outputOf(edited, source), outputOf(source))).toBe(true);
  });
});

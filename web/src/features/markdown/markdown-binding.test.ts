// The binding's reports while only the edited blocks are written: after every
// step of an editing script the last reported text is the text the tab must
// hold — the opened bytes when the document is back to the opened one, the
// text from the source view when back to that, else the whole-document
// writer's output with the file's final line break.
import { Editor, type JSONContent } from "@tiptap/core";
import { closeHistory } from "@tiptap/pm/history";
import { TextSelection } from "@tiptap/pm/state";
import { afterAll, describe, expect, test } from "vitest";
import { createMarkdownExtensions } from "./extensions";
import { MarkdownEditorBinding } from "./markdown-binding";
import { markdownManagerOf, writeMarkdownJson } from "./markdown-document";

// Forms the writer rewrites (star bullets, underscores, loose spacing), so the
// opened bytes differ from the editor's own output; enough blocks for the
// joined runs around an edit to be built in groups.
const SOURCE =
  Array.from({ length: 200 }, (_, index) =>
    [`## Part   ${index}`, `Text __${index}__ with a [link](x.md) and \`code\`.`, `*   one ${index}\n*   two`][index % 3],
  ).join("\n\n") + "\n";
// The same document after an edit in the source view, in its own spelling.
const FROM_SOURCE_VIEW = SOURCE.replace("Text __4__", "Text  *changed*  __4__");

const editor = new Editor({ extensions: createMarkdownExtensions() });
afterAll(() => editor.destroy());

/** Puts the cursor into the n-th top-level block, `offset` characters in. */
function into(block: number, offset = 2): void {
  const { doc } = editor.state;
  let position = 0;
  for (let index = 0; index < Math.min(block, doc.childCount - 1); index += 1) position += doc.child(index).nodeSize;
  const selection = TextSelection.near(doc.resolve(position + 1));
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, Math.min(selection.from + offset, selection.$from.end()))));
}

// Each action is its own undo step.
const act = (run: () => void) => () => {
  run();
  editor.view.dispatch(closeHistory(editor.state.tr));
};
const type = (block: number, text: string) =>
  act(() => {
    into(block);
    editor.view.dispatch(editor.state.tr.insertText(text));
  });
const backspace = act(() => editor.commands.joinBackward() || editor.view.dispatch(editor.state.tr.delete(editor.state.selection.from - 1, editor.state.selection.from)));
const enter = act(() => editor.commands.splitBlock());
const undo = () => editor.commands.undo();
const deleteAll = act(() => editor.commands.deleteRange({ from: 0, to: editor.state.doc.content.size }));
const enterAtEnd = (block: number) =>
  act(() => {
    into(block, Number.MAX_SAFE_INTEGER);
    editor.commands.splitBlock();
  });
const repeat = (count: number, action: () => void) => Array.from({ length: count }, () => action);
type Action = (() => void) | { sourceView: string };

const SCRIPTS: [string, Action[]][] = [
  ["a letter, then its undo", [type(30, "x"), undo]],
  ["a letter, then Backspace", [type(30, "x"), backspace]],
  ["words in one block, then all undone", [type(30, "a"), type(30, "b c"), type(30, "d"), undo, undo, undo]],
  ["letters in blocks far apart, then undone", [type(2, "a"), type(170, "b"), type(90, "c"), undo, undo, undo]],
  ["twelve Enters in one block, then undone", [type(45, "q"), ...repeat(12, enter), ...repeat(13, undo)]],
  // An empty paragraph after an empty paragraph writes differently: typing into the first changes the untouched second's text.
  ["two empty paragraphs, a letter into the first, then undone", [enterAtEnd(40), enterAtEnd(41), type(70, "m"), type(41, "k"), undo, undo, undo, undo]],
  ["everything deleted, then undone", [type(10, "w"), deleteAll, undo, undo]],
  ["edits that stay, in the first, a middle and the last block", [type(0, "f"), type(88, "m"), type(199, "l")]],
  ["text from the source view, then a letter and Backspace", [{ sourceView: FROM_SOURCE_VIEW }, type(12, "s"), backspace, type(60, "t")]],
  ["text from the source view, then edits undone back to it", [{ sourceView: FROM_SOURCE_VIEW }, type(12, "s"), type(100, "u"), undo, undo]],
];

describe("the binding's reports while writing block by block", () => {
  test.each(SCRIPTS)("%s", (_name, script) => {
    const manager = markdownManagerOf(editor);
    // The tab's text: what the binding reported last, or what came from elsewhere.
    let stored = SOURCE;
    let reported = 0;
    const binding = new MarkdownEditorBinding(editor, (text) => {
      stored = text;
      reported += 1;
    });
    try {
      binding.setClean(SOURCE);
      binding.applyText(SOURCE, false);
      const opened = editor.state.doc.toJSON() as JSONContent;
      let baseline: { text: string; doc: JSONContent } = { text: SOURCE, doc: opened };
      const expected = () => {
        const doc = editor.state.doc.toJSON() as JSONContent;
        const same = (other: JSONContent) => JSON.stringify(doc) === JSON.stringify(other);
        if (same(baseline.doc)) return baseline.text;
        if (same(opened)) return SOURCE;
        const whole = writeMarkdownJson(manager, doc);
        return whole === "" || whole.endsWith("\n") ? whole : `${whole}\n`;
      };
      expect(reported).toBe(0);
      script.forEach((action, step) => {
        if (typeof action === "function") action();
        else {
          stored = action.sourceView;
          binding.applyText(action.sourceView, true);
          baseline = { text: action.sourceView, doc: editor.state.doc.toJSON() as JSONContent };
        }
        const label = `after step ${step + 1}`;
        expect(stored, label).toBe(expected());
        expect(binding.output(), label).toBe(writeMarkdownJson(manager, editor.state.doc.toJSON() as JSONContent));
      });
    } finally {
      binding.dispose();
    }
  });
});

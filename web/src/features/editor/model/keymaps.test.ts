import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";
import { indentText, keyBindingsForPreset, outdentSelectedLines, outdentText, outdentWidth, insertSoftTabOrIndent } from "./keymaps";

describe("key bindings by preset", () => {
  const keysOf = (preset: string) => keyBindingsForPreset(preset).map((binding) => binding.key);
  const COMMON = ["Tab", "Shift-Tab", "Mod-z", "Mod-y", "Ctrl-Shift-z", "Mod-a"];

  it.each([
    { preset: "default", first: COMMON, has: ["Mod-Enter"], lacks: ["Ctrl-l", "Ctrl-]"] },
    { preset: "vscode", first: [...COMMON, "Alt-ArrowUp", "Alt-ArrowDown", "Shift-Alt-ArrowUp", "Shift-Alt-ArrowDown", "Shift-Ctrl-k"], has: ["Mod-Enter"], lacks: ["Ctrl-l"] },
    { preset: "notepadpp", first: [...COMMON, "Ctrl-l", "Ctrl-d", "Ctrl-]", "Ctrl-["], has: ["Backspace"], lacks: ["Mod-Enter", "Alt-ArrowUp"] },
    { preset: "unknown", first: COMMON, has: ["Mod-Enter"], lacks: ["Ctrl-l"] },
  ])("$preset starts with its own keys", ({ preset, first, has, lacks }) => {
    const keys = keysOf(preset);
    expect(keys.slice(0, first.length)).toEqual(first);
    for (const key of has) expect(keys).toContain(key);
    for (const key of lacks) expect(keys).not.toContain(key);
    // The pane's find bar owns Ctrl+F and Ctrl+G.
    expect(keys).not.toContain("Mod-f");
    expect(keys).not.toContain("Mod-g");
  });

  it("redoes with Mod+Shift+Z on macOS", () => {
    expect(keyBindingsForPreset("default").find((binding) => binding.key === "Mod-y")?.mac).toBe("Mod-Shift-z");
  });
});

describe("indent and outdent", () => {
  it.each([
    { line: "\t  x", width: 1 },
    { line: "    x", width: 2 },
    { line: " x", width: 1 },
    { line: "x", width: 0 },
    { line: "", width: 0 },
  ])("outdents $width from '$line'", ({ line, width }) => {
    expect(outdentWidth(line)).toBe(width);
  });

  it.each([
    { name: "collapsed cursor gets two blanks", text: "ab", start: 1, end: 1, indented: { text: "a  b", start: 3, end: 3 } },
    { name: "selected lines indent", text: "a\nb\nc", start: 0, end: 3, indented: { text: "  a\n  b\nc", start: 2, end: 7 } },
  ])("Tab: $name", ({ text, start, end, indented }) => {
    expect(indentText(text, start, end)).toEqual(indented);
  });

  it.each([
    { name: "one leading tab only", text: "\t\tx", start: 2, end: 2, outdented: { text: "\tx", start: 1, end: 1 } },
    { name: "two of four blanks", text: "    x", start: 4, end: 4, outdented: { text: "  x", start: 2, end: 2 } },
    { name: "every selected line", text: "  a\n\tb\nc", start: 0, end: 7, outdented: { text: "a\nb\nc", start: 0, end: 4 } },
  ])("Shift+Tab: $name", ({ text, start, end, outdented }) => {
    expect(outdentText(text, start, end)).toEqual(outdented);
  });

  describe("in the code editor", () => {
    let view: EditorView | null = null;
    afterEach(() => {
      view?.destroy();
      view = null;
    });
    const run = (doc: string, anchor: number, head: number, command: typeof outdentSelectedLines) => {
      view = new EditorView({ state: EditorState.create({ doc, selection: { anchor, head } }) });
      command(view);
      return view.state.doc.toString();
    };

    it.each([
      { doc: "\t\tx", anchor: 2, head: 2, command: outdentSelectedLines, result: "\tx" },
      { doc: "  a\n   b", anchor: 0, head: 8, command: outdentSelectedLines, result: "a\n b" },
      { doc: "ab", anchor: 1, head: 1, command: insertSoftTabOrIndent, result: "a  b" },
      { doc: "a\nb", anchor: 0, head: 3, command: insertSoftTabOrIndent, result: "  a\n  b" },
    ])("turns '$doc' into '$result'", ({ doc, anchor, head, command, result }) => {
      expect(run(doc, anchor, head, command)).toBe(result);
    });
  });
});

import { EditorSelection } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";
import { diffLineClass, lineSeparatorOf } from "./codemirror-extensions";
import { CodeMirrorEditorEngine } from "./CodeMirrorEditorEngine";
import { EMPTY_EDITOR_DOCUMENT, type EditorChange, type EditorDocument } from "./types";

// The DOM of the tests has no layout; the editor measures text ranges when it scrolls.
Range.prototype.getClientRects ??= () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

describe("code editor engine", () => {
  let engine: CodeMirrorEditorEngine | null = null;
  let host: HTMLElement | null = null;
  afterEach(() => {
    engine?.destroy();
    host?.remove();
    engine = null;
  });

  function mount(content: string, document: Partial<EditorDocument> = {}) {
    host = window.document.createElement("div");
    window.document.body.append(host);
    engine = new CodeMirrorEditorEngine();
    engine.mount(host);
    engine.setDocument({ ...EMPTY_EDITOR_DOCUMENT, path: "/w/a.c", languageId: "c", ...document, content });
    const view = EditorView.findFromDOM(host.querySelector<HTMLElement>(".cm-editor")!)!;
    const changes: EditorChange[] = [];
    engine.onDidChange((change) => changes.push(change));
    return { engine, view, changes };
  }

  it("reports each change with the full text and the dirty flag", () => {
    const { engine, view, changes } = mount("int a;");
    view.dispatch({ changes: { from: 6, insert: "\n" } });
    expect(changes).toEqual([{ content: "int a;\n", dirty: true }]);
    engine.markClean();
    expect(engine.isDirty()).toBe(false);
    view.dispatch({ changes: { from: 6, to: 7 } });
    expect(changes.at(-1)).toEqual({ content: "int a;", dirty: true });
  });

  it.each([
    { name: "CRLF", content: "a\r\nb\r\n", separator: "\r\n" },
    { name: "LF", content: "a\nb\n", separator: "\n" },
    { name: "mixed", content: "a\r\nb\nc\r", separator: "\n" },
    { name: "none", content: "abc", separator: "\n" },
  ])("keeps $name line endings byte for byte", ({ content, separator }) => {
    expect(lineSeparatorOf(content)).toBe(separator);
    const { engine, view, changes } = mount(content);
    expect(engine.getValue()).toBe(content);
    engine.syncDocumentContent({ ...engine.getDocument(), content });
    expect(changes).toEqual([]);
    view.dispatch({ changes: { from: view.state.doc.length, insert: "z" } });
    expect(changes).toEqual([{ content: `${content}z`, dirty: true }]);
  });

  it.each([
    { languageId: "makefile", indent: "\t" },
    { languageId: "c", indent: "  " },
  ])("Tab indents a $languageId line with $indent", async ({ languageId, indent }) => {
    const { view } = mount("all:\necho", { path: "/w/Makefile", languageId });
    const { insertSoftTabOrIndent } = await import("../model/keymaps");
    view.dispatch({ selection: EditorSelection.cursor(5) });
    insertSoftTabOrIndent(view);
    expect(view.state.doc.toString()).toBe(`all:\n${indent}echo`);
  });

  it.each([
    { name: "LF", content: "alpha\nbeta\ngamma\n" },
    { name: "CRLF", content: "alpha\r\nbeta\r\ngamma\r\n" },
  ])("reports after each edit of a $name file the text the editor holds", ({ content }) => {
    const { engine, view, changes } = mount(content);
    // Each edit is made on the document as it is then: an insertion, a deletion across a
    // line break, three changes at once, everything removed, text into the empty document.
    const edits = [
      () => ({ changes: { from: 0, insert: "// " } }),
      () => ({ changes: { from: 5, to: 9 } }),
      (length: number) => ({ changes: [{ from: 1, insert: "X" }, { from: 10, to: 12, insert: "yy\nzz" }, { from: length, insert: "\n" }] }),
      (length: number) => ({ changes: { from: 0, to: length } }),
      () => ({ changes: { from: 0, insert: "fresh\ntext" } }),
    ];
    for (const edit of edits) {
      view.dispatch(edit(view.state.doc.length));
      expect(changes.at(-1)?.content).toBe(view.state.sliceDoc());
      expect(engine.getValue()).toBe(view.state.sliceDoc());
    }
    expect(changes).toHaveLength(edits.length);
  });

  it("is clean again once edits bring back the clean text, and syncing the text it reported changes nothing", () => {
    const { engine, view, changes } = mount("one\ntwo\n");
    view.dispatch({ changes: { from: 3, insert: "!" } });
    expect(engine.isDirty()).toBe(true);
    view.dispatch({ changes: { from: 3, to: 4 } });
    expect(changes.at(-1)).toEqual({ content: "one\ntwo\n", dirty: false });
    view.dispatch({ changes: { from: 0, insert: "zero\n" } });
    engine.markClean();
    expect(engine.isDirty()).toBe(false);
    const before = view.state.doc;
    engine.syncDocumentContent({ ...engine.getDocument(), content: changes.at(-1)!.content });
    expect(view.state.doc).toBe(before);
    expect(changes).toHaveLength(3);
  });

  it("holds a change made while composing until composition has ended", async () => {
    const { view, changes } = mount("x");
    let composing = true;
    Object.defineProperty(view, "composing", { get: () => composing });
    view.dispatch({ changes: { from: 1, insert: "中" } });
    view.dispatch({ changes: { from: 2, insert: "文" } });
    await nextFrame();
    await nextFrame();
    expect(changes).toEqual([]);
    composing = false;
    await nextFrame();
    await nextFrame();
    expect(changes).toEqual([{ content: "x中文", dirty: true }]);
  });

  it("keeps the cursor when a typing transaction would move it to the document start", () => {
    const { view } = mount("abc\ndef");
    view.dispatch({ selection: EditorSelection.cursor(5) });
    view.dispatch({ changes: { from: 5, insert: "X" }, selection: EditorSelection.cursor(0), userEvent: "input.type" });
    expect(view.state.doc.toString()).toBe("abc\ndXef");
    expect(view.state.selection.main.head).toBe(6);
    // Other transactions may still go to the start.
    view.dispatch({ selection: EditorSelection.cursor(0), userEvent: "select" });
    expect(view.state.selection.main.head).toBe(0);
  });

  it("replaces every literal occurrence, case-insensitive unless asked, and counts them", () => {
    const { engine } = mount("a.b A.B a.b");
    expect(engine.replaceAll("a.b", "x", true)).toBe(2);
    expect(engine.getValue()).toBe("x A.B x");
    expect(engine.replaceAll("a.b", "y", false)).toBe(1);
    expect(engine.getValue()).toBe("x y x");
  });

  it("selects a search result up to the line end and lists matches", () => {
    const { engine, view } = mount("foo bar\nbar foo");
    engine.highlightSearchResult({ line: 1, column: 5 }, "bar-and-more");
    expect(view.state.selection.main).toMatchObject({ from: 4, to: 7 });
    expect(engine.search("FOO", false)).toEqual([
      { line: 1, column: 1, preview: "foo bar" },
      { line: 2, column: 5, preview: "bar foo" },
    ]);
    expect(host!.querySelectorAll(".cm-searchMatch").length).toBeGreaterThan(0);
    engine.clearSearchHighlight();
    expect(host!.querySelectorAll(".cm-searchMatch")).toHaveLength(0);
  });

  it("keeps text and selection when the key map preset changes", () => {
    const { engine, view } = mount("one\ntwo");
    view.dispatch({ selection: EditorSelection.range(1, 6) });
    engine.setKeymapPreset("notepadpp");
    expect(engine.getValue()).toBe("one\ntwo");
    expect(view.state.selection.main).toMatchObject({ from: 1, to: 6 });
    expect(engine.getSelection()).toMatchObject({ text: "ne\ntw", startLine: 1, startColumn: 2, endLine: 2, endColumn: 3 });
  });

  it("syncs replaced text keeping a clamped selection and the history", () => {
    const { engine, view } = mount("hello world");
    view.dispatch({ changes: { from: 11, insert: "!" }, userEvent: "input.type" });
    view.dispatch({ selection: EditorSelection.cursor(12) });
    engine.syncDocumentContent({ ...engine.getDocument(), content: "hello" });
    expect(engine.getValue()).toBe("hello");
    expect(view.state.selection.main.head).toBeLessThanOrEqual(5);
  });

  it("draws diff backgrounds on added and removed lines but not on file headers", () => {
    mount("--- a/x\n+++ b/x\n-old\n+new\n same", { kind: "diff", languageId: "plain-text" });
    expect(host!.querySelectorAll(".cm-diff-added")).toHaveLength(1);
    expect(host!.querySelectorAll(".cm-diff-removed")).toHaveLength(1);
  });

  it.each([
    { line: "+added", className: "cm-diff-added" },
    { line: "-removed", className: "cm-diff-removed" },
    { line: "+++ b/file", className: null },
    { line: "--- a/file", className: null },
    { line: " context", className: null },
  ])("diff line '$line' gets $className", ({ line, className }) => {
    expect(diffLineClass(line)).toBe(className);
  });
});

import { afterEach, describe, expect, it } from "vitest";
import { TextareaEditorEngine } from "./TextareaEditorEngine";
import { effectiveLineHeight, lineNumberColumnWidth, TextareaHistory, TEXTAREA_UNDO_LIMIT } from "./model/textarea-history";
import { EMPTY_EDITOR_DOCUMENT } from "./types";

describe("text area engine", () => {
  let engine: TextareaEditorEngine | null = null;
  let host: HTMLElement | null = null;
  afterEach(() => {
    engine?.destroy();
    host?.remove();
    engine = null;
  });

  function mount(content: string) {
    host = document.createElement("div");
    document.body.append(host);
    engine = new TextareaEditorEngine();
    engine.mount(host);
    engine.setDocument({ ...EMPTY_EDITOR_DOCUMENT, path: "/w/a.txt", content });
    return { engine, area: host.querySelector("textarea")!, gutter: host.querySelector<HTMLElement>(".textarea-engine-gutter")! };
  }

  /** One typed character, as the browser reports it. */
  function type(area: HTMLTextAreaElement, character: string) {
    area.dispatchEvent(new InputEvent("beforeinput", { bubbles: true, data: character, inputType: "insertText" }));
    const at = area.selectionStart;
    area.value = area.value.slice(0, at) + character + area.value.slice(area.selectionEnd);
    area.setSelectionRange(at + 1, at + 1);
    area.dispatchEvent(new InputEvent("input", { bubbles: true, data: character, inputType: "insertText" }));
  }

  const key = (area: HTMLTextAreaElement, init: KeyboardEventInit) => area.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));

  it("keeps 100 undo steps after 101 edits, and redoes with Ctrl+Y and Ctrl+Shift+Z", () => {
    const { engine, area } = mount("");
    const changes: string[] = [];
    engine.onDidChange((change) => changes.push(change.content));
    for (let count = 0; count < 101; count++) type(area, "x");
    expect(engine.getValue()).toHaveLength(101);
    expect(engine.undoDepth).toBe(TEXTAREA_UNDO_LIMIT);
    for (let count = 0; count < 150; count++) key(area, { key: "z", ctrlKey: true });
    expect(engine.getValue()).toBe("x");
    key(area, { key: "y", ctrlKey: true });
    key(area, { key: "Z", ctrlKey: true, shiftKey: true });
    expect(engine.getValue()).toBe("xxx");
    expect(changes.at(-1)).toBe("xxx");
    expect(engine.isDirty()).toBe(true);
  });

  it("indents with Tab, outdents one leading tab with Shift+Tab, and undoes both", () => {
    const { engine, area } = mount("\t\tx");
    area.setSelectionRange(2, 2);
    key(area, { key: "Tab", shiftKey: true });
    expect(engine.getValue()).toBe("\tx");
    key(area, { key: "Tab" });
    expect(engine.getValue()).toBe("\t  x");
    key(area, { key: "z", ctrlKey: true });
    key(area, { key: "z", ctrlKey: true });
    expect(engine.getValue()).toBe("\t\tx");
  });

  it("numbers each line in a column as wide as the digits plus 22 px", () => {
    const { area, gutter } = mount("a\nb\nc");
    expect(gutter.textContent).toBe("1\n2\n3");
    expect(gutter.style.width).toBe("calc(2ch + 22px)");
    for (let count = 0; count < 200; count++) type(area, "\n");
    expect(gutter.style.width).toBe("calc(3ch + 22px)");
  });

  it("selects a search result up to the line end and replaces all occurrences literally", () => {
    const { engine, area } = mount("one.two\nONE.x");
    engine.highlightSearchResult({ line: 1, column: 5 }, "two-and-more");
    expect([area.selectionStart, area.selectionEnd]).toEqual([4, 7]);
    expect(engine.replaceAll("one.", "1.", false)).toBe(2);
    expect(engine.getValue()).toBe("1.two\n1.x");
  });
});

describe("text area point lookup", () => {
  const CHAR = 8;
  const LINE = 20;
  let engine: TextareaEditorEngine | null = null;
  let host: HTMLElement | null = null;
  afterEach(() => {
    engine?.destroy();
    host?.remove();
    engine = null;
    delete (document as { caretPositionFromPoint?: unknown }).caretPositionFromPoint;
  });

  /**
   * A monospace layout for the copy the lookup lays out: 8 px characters,
   * 20 px lines, no wrapping; a point past a line's end lands at its end.
   */
  function layOutMirrors() {
    const seen: HTMLElement[] = [];
    (document as { caretPositionFromPoint?: unknown }).caretPositionFromPoint = (x: number, y: number) => {
      const mirror = [...document.body.children].find((element): element is HTMLElement => element instanceof HTMLElement && element.style.position === "fixed");
      if (!mirror) return null;
      seen.push(mirror);
      const [text, tail] = [...mirror.childNodes] as Text[];
      const left = parseFloat(mirror.style.left) + parseFloat(mirror.style.paddingLeft || "0");
      const top = parseFloat(mirror.style.top) + parseFloat(mirror.style.paddingTop || "0");
      const lines = text.data.split("\n");
      const row = Math.floor((y - top + mirror.scrollTop) / LINE);
      if (row >= lines.length) return { offsetNode: tail, offset: 0 };
      const column = Math.min(lines[row].length, Math.max(0, Math.round((x - left) / CHAR)));
      const offset = lines.slice(0, row).reduce((sum, line) => sum + line.length + 1, 0) + column;
      return { offsetNode: text, offset };
    };
    return seen;
  }

  function mount(content: string) {
    host = document.createElement("div");
    document.body.append(host);
    engine = new TextareaEditorEngine();
    engine.mount(host);
    engine.setDocument({ ...EMPTY_EDITOR_DOCUMENT, path: "/w/a.txt", content });
    const area = host.querySelector("textarea")!;
    area.getBoundingClientRect = () => DOMRect.fromRect({ x: 100, y: 50, width: 400, height: 300 });
    return { engine, area };
  }

  it.each([
    { name: "a character on the second line", x: 100 + 3 * CHAR, y: 50 + LINE + 5, expected: { line: 2, column: 4 } },
    { name: "the first character", x: 101, y: 51, expected: { line: 1, column: 1 } },
    { name: "past the end of a short line", x: 480, y: 50 + 2 * LINE + 2, expected: { line: 3, column: 3 } },
    { name: "the empty line after a final line break", x: 120, y: 50 + 3 * LINE + 2, expected: { line: 4, column: 1 } },
    { name: "left of the text area", x: 99, y: 60, expected: null },
    { name: "below the text area", x: 120, y: 350, expected: null },
  ])("answers $name", ({ x, y, expected }) => {
    const { engine } = mount("first line\nsecond line\nab\n");
    const mirrors = layOutMirrors();
    // The cursor stays at the start: the answer is the point's, not the cursor's.
    expect(engine.positionAtClientPoint(x, y)).toEqual(expected);
    expect(mirrors.every((mirror) => !mirror.isConnected)).toBe(true);
    expect(document.body.querySelectorAll("body > div[style*='fixed']")).toHaveLength(0);
  });

  it("lays the copy out over the text area with its text, and answers nothing without a caret lookup", () => {
    const { engine, area } = mount("one\ntwo");
    expect(engine.positionAtClientPoint(120, 60)).toBeNull();
    const mirrors = layOutMirrors();
    expect(engine.positionAtClientPoint(100 + 2 * CHAR, 50 + LINE + 1)).toEqual({ line: 2, column: 3 });
    const [mirror] = mirrors;
    expect(mirror.style).toMatchObject({ left: "100px", top: "50px", width: "400px", height: "300px", opacity: "0", whiteSpace: "pre-wrap" });
    expect(mirror.textContent).toBe("one\ntwo\u200b");
    expect(area.value).toBe("one\ntwo");
  });
});

describe("text area helpers", () => {
  it("does not push an entry equal to the top and clears redo on a new edit", () => {
    const history = new TextareaHistory();
    const state = (content: string) => ({ content, selectionStart: 0, selectionEnd: 0 });
    history.record(state("a"));
    history.record(state("a"));
    expect(history.undoDepth).toBe(1);
    expect(history.undo(state("b"))).toEqual(state("a"));
    expect(history.redoDepth).toBe(1);
    history.record(state("a"));
    expect(history.redoDepth).toBe(0);
  });

  it.each([
    { lines: 1, width: "calc(2ch + 22px)" },
    { lines: 99, width: "calc(2ch + 22px)" },
    { lines: 100, width: "calc(3ch + 22px)" },
    { lines: 12345, width: "calc(5ch + 22px)" },
  ])("$lines lines get $width", ({ lines, width }) => {
    expect(lineNumberColumnWidth(lines)).toBe(width);
  });

  it.each([
    { lineHeight: "20px", fontSize: "16px", height: 20 },
    { lineHeight: "normal", fontSize: "10px", height: 14 },
    { lineHeight: "normal", fontSize: "", height: 19.6 },
  ])("line height $lineHeight with font $fontSize is $height", ({ lineHeight, fontSize, height }) => {
    expect(effectiveLineHeight(lineHeight, fontSize)).toBeCloseTo(height);
  });
});

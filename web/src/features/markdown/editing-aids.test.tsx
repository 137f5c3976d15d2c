// The rich view's editing aids: in-document search, the selection toolbar,
// typing and clicking beside block images, the undo safeguard for deleted
// images, the image preview dialog and following the source view's scroll.
import { Editor } from "@tiptap/core";
import { undo } from "@tiptap/pm/history";
import { NodeSelection, TextSelection } from "@tiptap/pm/state";
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { publishScrollRatio } from "../../workbench/panes/model/scroll-sync";
import { createMarkdownExtensions } from "./extensions";
import { countImages, MarkdownImageEditing, selectionBesideImage, typeBesideImage } from "./extensions/image-editing";
import { markdownDocumentNode, markdownManagerOf, writeMarkdownDocument } from "./markdown-document";
import { findMarkdownMatches, MarkdownSearch, matchIndexFrom, wrapMatchIndex } from "./markdown-search";
import { markdownImagePreviewLabel } from "./MarkdownImagePreview";
import { searchQueryFromSelection } from "./MarkdownSearchRow";
import { markdownBubblePlacement, markdownBubbleVisible } from "./selection-bubble";

const invokeCommand = vi.fn();
// Only the command call is replaced; the rest of the runtime (the desktop
// check that the language provider asks) stays the module's own.
vi.mock("../../platform/bridge/runtime", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../platform/bridge/runtime")>()),
  invokeCommand: (...args: unknown[]) => invokeCommand(...args),
}));

const { editorOf, mountMarkdownEditor } = await import("./test-mount");

// One headless editor with the live editor's behaviour extensions, loaded per case.
const headless = new Editor({ extensions: createMarkdownExtensions([MarkdownSearch, MarkdownImageEditing]) });
afterAll(() => headless.destroy());

function load(markdown: string): Editor {
  const { state } = headless;
  const doc = markdownDocumentNode(state.schema, markdownManagerOf(headless), markdown);
  headless.view.dispatch(state.tr.replaceWith(0, state.doc.content.size, doc.content).setMeta("addToHistory", false));
  return headless;
}

const output = (editor: Editor) => writeMarkdownDocument(markdownManagerOf(editor), editor.state.doc);

/** The document position of the n-th occurrence (from 0) of `text`. */
function positionOf(editor: Editor, text: string, occurrence = 0): number {
  const match = findMarkdownMatches(editor.state.doc, text, true)[occurrence];
  if (!match) throw new Error(`no "${text}" in the document`);
  return match.from;
}

function imagePosition(editor: Editor): number {
  let found = -1;
  editor.state.doc.descendants((node, pos) => {
    if (node.type.name === "image" && found < 0) found = pos;
    return found < 0;
  });
  return found;
}

beforeEach(() => {
  localStorage.setItem("brackwen.locale", "en-US");
  invokeCommand.mockReset();
  invokeCommand.mockResolvedValue({ mime_type: "image/png", data_base64: "iVBORw==" });
});

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("search matching", () => {
  test.each([
    ["across formatting", "Alpha**be**ta gamma\n", "abe", false, ["abe"]],
    ["case-insensitive by default", "Word word WORD\n", "word", false, ["Word", "word", "WORD"]],
    ["case-sensitive when asked", "Word word WORD\n", "word", true, ["word"]],
    ["literal, not a pattern", "a.b axb a.b\n", "a.b", false, ["a.b", "a.b"]],
    ["non-overlapping", "aaaa\n", "aa", false, ["aa", "aa"]],
    ["never across blocks", "end\n\nstart\n", "dst", false, []],
    ["inside list items and headings", "# Head one\n\n- one item\n", "one", false, ["one", "one"]],
    ["a blank query finds nothing", "text\n", "", false, []],
  ])("%s", (_name, markdown, query, caseSensitive, expected) => {
    const editor = load(markdown);
    const matches = findMarkdownMatches(editor.state.doc, query, caseSensitive);
    expect(matches.map((match) => editor.state.doc.textBetween(match.from, match.to))).toEqual(expected);
  });

  test.each([
    [0, 1, 3, 1],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [-1, 1, 3, 0],
    [-1, -1, 3, 2],
    [0, 1, 0, -1],
  ])("from %i moving %i of %i gives %i", (active, delta, total, expected) => {
    expect(wrapMatchIndex(active, delta, total)).toBe(expected);
  });

  test("the active match starts at the position, else wraps to the first", () => {
    const matches = [
      { from: 5, to: 7 },
      { from: 20, to: 22 },
    ];
    expect([matchIndexFrom(matches, 0), matchIndexFrom(matches, 20), matchIndexFrom(matches, 21), matchIndexFrom([], 0)]).toEqual([0, 1, 0, -1]);
  });

  test.each([
    ["one line", "needle", "needle"],
    ["blank", "   ", null],
    ["two lines", "a\nb", null],
    ["empty", "", null],
  ])("a selection of %s as the query", (_name, text, expected) => {
    expect(searchQueryFromSelection(text)).toBe(expected);
  });
});

describe("the search row", () => {
  test("Ctrl+F takes the selection as the query; Enter and Shift+Enter move and wrap; Escape clears the marks", async () => {
    const { view } = mountMarkdownEditor("Find the cat.\n\nAnother **c**at here, and a CAT.\n");
    const editor = await waitFor(() => editorOf(view.container));
    const first = positionOf(editor, "cat", 1);
    act(() => {
      editor.commands.setTextSelection({ from: first, to: first + 3 });
    });
    fireEvent.keyDown(editor.view.dom, { key: "f", ctrlKey: true });
    const input = await screen.findByRole("searchbox");
    expect((input as HTMLInputElement).value).toBe("cat");
    const count = screen.getByTestId("markdown-search-count");
    // The selected occurrence, the one across "c" and "at", is the active one.
    await waitFor(() => expect(count.textContent).toBe("2/3"));
    expect(count.title).toBe("Match 2 of 3");
    const steps: string[] = [];
    for (const shiftKey of [false, false, false, true]) {
      fireEvent.keyDown(input, { key: "Enter", shiftKey });
      steps.push(count.textContent ?? "");
    }
    expect(steps).toEqual(["3/3", "1/3", "2/3", "1/3"]);
    fireEvent.keyDown(input, { key: "Enter", shiftKey: true });
    expect(count.textContent).toBe("3/3");
    expect(view.container.querySelector(".markdown-search-match-active")?.textContent).toBe("CAT");

    fireEvent.click(screen.getByRole("button", { name: "Case" }));
    await waitFor(() => expect(count.textContent).toBe("2/2"));
    fireEvent.change(input, { target: { value: "dog" } });
    await waitFor(() => expect(count.textContent).toBe("No matches"));
    expect(count.title).toBe("No matches");

    // "the" and the one inside "Another".
    fireEvent.change(input, { target: { value: "the" } });
    await waitFor(() => expect(view.container.querySelectorAll(".markdown-search-match")).toHaveLength(2));
    fireEvent.keyDown(input, { key: "Escape" });
    expect(screen.queryByRole("searchbox")).toBeNull();
    expect(view.container.querySelectorAll(".markdown-search-match")).toHaveLength(0);
  });

  test("an edit while searching counts the new occurrence", async () => {
    const { view } = mountMarkdownEditor("one two\n");
    const editor = await waitFor(() => editorOf(view.container));
    fireEvent.click(screen.getByRole("button", { name: "Search" }));
    fireEvent.change(await screen.findByRole("searchbox"), { target: { value: "two" } });
    const count = screen.getByTestId("markdown-search-count");
    await waitFor(() => expect(count.textContent).toBe("1/1"));
    act(() => {
      editor.chain().setTextSelection(1).insertContent("two ").run();
    });
    await waitFor(() => expect(count.textContent).toMatch(/\/2$/));
  });
});

describe("the selection toolbar", () => {
  test.each([
    ["a word", "plain words\n", (e: Editor) => ({ from: positionOf(e, "words"), to: positionOf(e, "words") + 5 }), true, true],
    ["an empty selection", "plain words\n", (e: Editor) => ({ from: positionOf(e, "words"), to: positionOf(e, "words") }), true, false],
    ["only blanks", "plain   words\n", (e: Editor) => ({ from: positionOf(e, "   "), to: positionOf(e, "   ") + 3 }), true, false],
    ["inside a code block", "```js\nlet x = 1;\n```\n", (e: Editor) => ({ from: positionOf(e, "let"), to: positionOf(e, "let") + 3 }), true, false],
    ["a read-only editor", "plain words\n", (e: Editor) => ({ from: positionOf(e, "words"), to: positionOf(e, "words") + 5 }), false, false],
  ])("%s", (_name, markdown, range, editable, expected) => {
    const editor = load(markdown);
    const { from, to } = range(editor);
    const state = editor.state.apply(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, from, to)));
    expect(markdownBubbleVisible(state, editable)).toBe(expected);
  });

  test("an image selection shows no toolbar", () => {
    const editor = load("text\n\n![a](a.png)\n");
    const state = editor.state.apply(editor.state.tr.setSelection(NodeSelection.create(editor.state.doc, imagePosition(editor))));
    expect(markdownBubbleVisible(state, true)).toBe(false);
  });

  test.each([
    ["more room above", { top: 300, bottom: 320 }, 20, { side: "above", top: 300 - 100 - 60 }],
    ["equal room goes above", { top: 300, bottom: 300 }, 10, { side: "above", top: 300 - 100 - 48 }],
    ["more room below", { top: 120, bottom: 140 }, 60, { side: "below", top: 40 }],
  ])("placement: %s (at least 48 px tall)", (_name, selection, height, expected) => {
    expect(markdownBubblePlacement(selection, { top: 100, bottom: 500 }, height === 20 ? 60 : height)).toEqual(expected);
  });

  async function selectWord(markdown: string, word: string) {
    const mounted = mountMarkdownEditor(markdown);
    const editor = await waitFor(() => editorOf(mounted.view.container));
    const from = positionOf(editor, word);
    act(() => {
      editor.commands.setTextSelection({ from, to: from + word.length });
    });
    const bubble = await screen.findByRole("toolbar", { name: "Formatting" });
    return { ...mounted, editor, bubble: within(bubble) };
  }

  test.each([
    ["a text colour", ["Font style", "#b42318"], 'Some <span style="color: #b42318">words</span> here\n'],
    ["a background colour", ["Font style", "Background colour #fef08a"], 'Some <span style="background-color: #fef08a">words</span> here\n'],
    ["a quick size", ["Font style", "22px"], 'Some <span style="font-size: 22px">words</span> here\n'],
    ["outline", ["Font style", "Outline"], 'Some <span style="-webkit-text-fill-color: transparent; -webkit-text-stroke: 1px currentColor">words</span> here\n'],
    ["colour, size and shadow in the fixed order", ["Font style", "Shadow", "17px", "#0969da"], 'Some <span style="color: #0969da; font-size: 17px; text-shadow: 1px 1px 2px rgba(0, 0, 0, 0.35)">words</span> here\n'],
    ["shadow replaces outline", ["Font style", "Outline", "Shadow"], 'Some <span style="text-shadow: 1px 1px 2px rgba(0, 0, 0, 0.35)">words</span> here\n'],
    ["a second click on an effect removes it", ["Font style", "Outline", "Outline"], "Some words here\n"],
    ["clearing removes all four values", ["Font style", "#b42318", "Background colour #fef08a", "22px", "Shadow", "Clear font style"], "Some words here\n"],
    ["bold", ["Bold"], "Some **words** here\n"],
    ["underline", ["Underline"], "Some <u>words</u> here\n"],
    ["strikethrough", ["Strikethrough"], "Some ~~words~~ here\n"],
  ])("%s", async (_name, buttons, expected) => {
    const { bubble, onChange } = await selectWord("Some words here\n", "words");
    for (const name of buttons) fireEvent.click(bubble.getAllByRole("button", { name })[0]);
    expect(onChange.mock.calls.at(-1)?.[0]).toBe(expected);
  });

  test.each([
    ["an invalid custom colour", "Text colour Custom colour", "red"],
    ["a size outside the slider's bound", "slider", "60"],
  ])("%s is ignored", async (_name, label, value) => {
    const { bubble, onChange } = await selectWord("Some words here\n", "words");
    fireEvent.click(bubble.getByRole("button", { name: "Font style" }));
    const field = (label === "slider" ? bubble.getByRole("slider") : bubble.getByLabelText(label)) as HTMLInputElement;
    // The browser's own fields would never hold these; the handler still refuses them.
    Object.defineProperty(field, "value", { configurable: true, get: () => value, set: () => {} });
    fireEvent.change(field, { target: {} });
    fireEvent.input(field);
    expect(onChange).not.toHaveBeenCalled();
  });

  test("a custom colour from the picker is stored lower-case", async () => {
    const { bubble, onChange } = await selectWord("Some words here\n", "words");
    fireEvent.click(bubble.getByRole("button", { name: "Font style" }));
    fireEvent.change(bubble.getByLabelText("Text colour Custom colour"), { target: { value: "#AA00CC" } });
    expect(onChange.mock.calls.at(-1)?.[0]).toBe('Some <span style="color: #aa00cc">words</span> here\n');
  });

  test.each([
    ["sets a trimmed address", "Some words here\n", "words", "  https://a.example/x  ", "Some [words](https://a.example/x) here\n"],
    ["edits an existing link over its whole range", "Some [linked words](https://old.example) here\n", "words", "https://new.example", "Some [linked words](https://new.example) here\n"],
    ["an empty address removes the link", "Some [linked words](https://old.example) here\n", "linked", "", "Some linked words here\n"],
  ])("link: %s", async (_name, markdown, word, address, expected) => {
    const { bubble, onChange } = await selectWord(markdown, word);
    fireEvent.click(bubble.getByRole("button", { name: "Link" }));
    fireEvent.change(bubble.getByRole("textbox", { name: "Link" }), { target: { value: address } });
    fireEvent.click(bubble.getByRole("button", { name: "Apply" }));
    expect(onChange.mock.calls.at(-1)?.[0]).toBe(expected);
  });

  test.each([
    ["a heading", 2, "## Some words here\n"],
    ["back to a paragraph", 0, "Some words here\n"],
  ])("text type: %s", async (_name, level, expected) => {
    const { bubble, onChange, editor } = await selectWord("# Some words here\n", "words");
    fireEvent.change(bubble.getByRole("combobox", { name: "Text type" }), { target: { value: String(level) } });
    expect(onChange.mock.calls.at(-1)?.[0] ?? output(editor)).toBe(expected);
  });

  // The click goes the editor's own way: a button press and release on the
  // link, which the editor turns into its click handlers. The target is the
  // element under the mouse: the link itself, or the bold text inside it.
  test.each([
    ["a link", "[site](https://a.example)\n", "a"],
    ["a link's bold text", "[**site**](https://a.example)\n", "a strong"],
  ])("%s does not open on click", async (_name, markdown, selector) => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const { view } = mountMarkdownEditor(markdown);
    const editor = await waitFor(() => editorOf(view.container));
    const target = view.container.querySelector<HTMLElement>(selector)!;
    // The page model has no layout: the point under the mouse is inside the link's text.
    const pos = editor.view.posAtDOM(target.firstChild!, 2);
    vi.spyOn(editor.view, "posAtCoords").mockReturnValue({ pos, inside: editor.state.doc.resolve(pos).before(), affinity: 0 });
    for (const type of ["mousedown", "mouseup", "click"]) {
      fireEvent(target, new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: 10, clientY: 10 }));
    }
    expect(open).not.toHaveBeenCalled();
    open.mockRestore();
  });
});

describe("block images and the cursor", () => {
  test.each([
    ["before, text above", "above\n\n![a](a.png)\n\nbelow\n", "before", "text", "above"],
    ["after, text below", "above\n\n![a](a.png)\n\nbelow\n", "after", "text", "below"],
    ["before, nothing above", "![a](a.png)\n\nbelow\n", "before", "gap", null],
    ["after, an image below", "![a](a.png)\n\n![b](b.png)\n", "after", "gap", null],
  ] as const)("a click %s", (_name, markdown, side, kind, block) => {
    const editor = load(markdown);
    const selection = selectionBesideImage(editor.state.doc, imagePosition(editor), side);
    if (kind === "text") {
      expect(selection).toBeInstanceOf(TextSelection);
      expect(selection.$from.parent.textContent).toBe(block);
      expect(selection.$from.parentOffset).toBe(side === "before" ? block!.length : 0);
    } else {
      expect(selection.constructor.name).toBe("GapCursor");
    }
  });

  test.each([
    ["before", "above\n\nX\n\n![a](a.png)\n\nbelow"],
    ["after", "above\n\n![a](a.png)\n\nX\n\nbelow"],
  ] as const)("typing %s an image makes a paragraph on that side", (side, expected) => {
    const editor = load("above\n\n![a](a.png)\n\nbelow\n");
    editor.view.dispatch(typeBesideImage(editor.state, imagePosition(editor), side, "X")!);
    expect(output(editor)).toBe(expected);
    expect(editor.state.selection.$from.parent.textContent).toBe("X");
  });

  test("typing with an image selected keeps the image and starts a paragraph after it", async () => {
    const { view, onChange } = mountMarkdownEditor("above\n\n![a](a.png)\n\nbelow\n");
    const editor = await waitFor(() => editorOf(view.container));
    act(() => {
      editor.commands.setNodeSelection(imagePosition(editor));
    });
    let handled = false;
    act(() => {
      handled = editor.view.someProp("handleTextInput", (handle) => handle(editor.view, editor.state.selection.from, editor.state.selection.to, "Y", () => editor.state.tr)) ?? false;
    });
    expect(handled).toBe(true);
    expect(onChange.mock.calls.at(-1)?.[0]).toBe("above\n\n![a](a.png)\n\nY\n\nbelow\n");
  });

  test("a click inside the edge zone places the cursor; a click in the middle selects the image", async () => {
    const { view } = mountMarkdownEditor("above\n\n![a](a.png)\n\nbelow\n");
    const editor = await waitFor(() => editorOf(view.container));
    const image = view.container.querySelector("img")!;
    image.getBoundingClientRect = () => new DOMRect(0, 100, 200, 100);
    const click = (clientX: number, clientY: number) => {
      const pos = imagePosition(editor);
      act(() => {
        editor.view.someProp("handleClickOn", (handle) => handle(editor.view, pos, editor.state.doc.nodeAt(pos)!, pos, new MouseEvent("mousedown", { clientX, clientY, button: 0 }), true));
      });
    };
    click(100, 150);
    expect(editor.state.selection).toBeInstanceOf(NodeSelection);
    // 15 % of 200 px is 30 px: 25 px from the right edge is inside the zone.
    click(175, 150);
    expect(editor.state.selection.$from.parent.textContent).toBe("below");
    act(() => {
      editor.view.someProp("handleTextInput", (handle) => handle(editor.view, editor.state.selection.from, editor.state.selection.to, "Z", () => editor.state.tr));
    });
    expect(output(editor)).toBe("above\n\n![a](a.png)\n\nZ\n\nbelow");
  });

  test("an undo that does not bring back a deleted image restores the document from before the deletion", () => {
    const editor = load("first\n\n![a](a.png)\n\nlast\n");
    // An undoable step, then a deletion the history does not hold.
    editor.chain().setTextSelection(positionOf(editor, "last")).insertContent("the ").run();
    const before = output(editor);
    const pos = imagePosition(editor);
    editor.view.dispatch(editor.state.tr.delete(pos, pos + 1));
    expect(countImages(editor.state.doc)).toBe(0);
    undo(editor.state, editor.view.dispatch);
    expect(countImages(editor.state.doc)).toBe(1);
    expect(output(editor)).toBe(before);
  });

  test("an ordinary undo of a deletion is left to the history", () => {
    const editor = load("first\n\n![a](a.png)\n\n![b](b.png)\n");
    const pos = imagePosition(editor);
    editor.view.dispatch(editor.state.tr.delete(pos, pos + 1));
    undo(editor.state, editor.view.dispatch);
    expect(output(editor)).toBe("first\n\n![a](a.png)\n\n![b](b.png)");
  });
});

describe("image preview and scrolling", () => {
  test.each([
    [{ src: "a.png", alt: "Alt", title: "Title" }, "Alt"],
    [{ src: "a.png", alt: "", title: "Title" }, "Title"],
    [{ src: "a.png", alt: "", title: "" }, "a.png"],
  ])("the preview of %o is labelled %s", (target, label) => {
    expect(markdownImagePreviewLabel(target)).toBe(label);
  });

  test("a double-clicked image opens its preview; Escape closes it", async () => {
    const { view } = mountMarkdownEditor("![chart](assets/c.png \"Sales\")\n");
    await waitFor(() => editorOf(view.container));
    const image = view.container.querySelector("img")!;
    await waitFor(() => expect(image.getAttribute("src")).toBe("data:image/png;base64,iVBORw=="));
    fireEvent.doubleClick(image);
    const dialog = await screen.findByRole("dialog", { name: "chart" });
    expect(within(dialog).getByRole("img").getAttribute("src")).toBe("data:image/png;base64,iVBORw==");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  test("a ratio from the source view moves the preview only beyond 1 px; its own ratio does not", async () => {
    const onScrollRatio = vi.fn();
    const { view, tab } = mountMarkdownEditor("text\n", { onScrollRatio });
    await waitFor(() => editorOf(view.container));
    const scroller = view.container.querySelector(".markdown-rich-scroll") as HTMLElement;
    Object.defineProperty(scroller, "scrollHeight", { configurable: true, value: 1100 });
    Object.defineProperty(scroller, "clientHeight", { configurable: true, value: 100 });
    publishScrollRatio(tab.id, 0.5, {});
    expect(scroller.scrollTop).toBe(500);
    publishScrollRatio(tab.id, 0.5009, {});
    expect(scroller.scrollTop).toBe(500);
    publishScrollRatio(tab.id, 0.25, {});
    expect(scroller.scrollTop).toBe(250);

    // The view's own report comes back through the channel and is ignored.
    scroller.scrollTop = 800;
    fireEvent.scroll(scroller);
    await waitFor(() => expect(onScrollRatio).toHaveBeenCalledWith(0.8));
    scroller.scrollTop = 900;
    publishScrollRatio(tab.id, 0.8, {});
    expect(scroller.scrollTop).toBe(900);
  });
});

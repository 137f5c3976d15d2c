// The Markdown forms the editor owns: text style spans, compact tables, the
// block image edge zone, and the ordered list commands.
import { Editor, type JSONContent } from "@tiptap/core";
import { Fragment, Slice } from "@tiptap/pm/model";
import { TextSelection } from "@tiptap/pm/state";
import { afterAll, describe, expect, test } from "vitest";
import { renderCompactMarkdownTable } from "./compact-table";
import { markdownImageClickSide, markdownImageEdgeZone, markdownImageSafeEdge } from "./block-image-zone";
import { createMarkdownExtensions } from "./extensions";
import { continuedOrderedListStart, orderedItemToHeading } from "./extensions/ordered-lists";
import { canonicalMarkdown, markdownDocumentNode, markdownManagerOf, writeMarkdownDocument } from "./markdown-document";
import { normalizeMarkdownFontSize, normalizeMarkdownTextColor, normalizeMarkdownTextEffect, parseMarkdownTextStyle, renderMarkdownTextStyle } from "./text-style";

describe("text style spans", () => {
  const OUTLINE = "-webkit-text-fill-color: transparent; -webkit-text-stroke: 1px currentColor";
  const SHADOW = "text-shadow: 1px 1px 2px rgba(0, 0, 0, 0.35)";
  test.each([
    ["six-digit colour", "color: #B42318", { color: "#b42318" }],
    ["background colour", "background-color: #fef08a", { backgroundColor: "#fef08a" }],
    ["10 px", "font-size: 10px", { fontSize: "10px" }],
    ["48 px", "font-size: 48px", { fontSize: "48px" }],
    ["decimal size", "font-size: 17.5px", { fontSize: "17.5px" }],
    ["outline pair", OUTLINE, { textEffect: "outline" }],
    ["shadow", SHADOW, { textEffect: "shadow" }],
    ["mixed case and extra blanks", "  COLOR :  #AbCdEf ;; Font-Size:22PX ; -WEBKIT-TEXT-FILL-COLOR: Transparent; -webkit-text-stroke:  1px   CurrentColor ", { color: "#abcdef", fontSize: "22px", textEffect: "outline" }],
  ])("accepts %s", (_name, style, expected) => {
    expect(parseMarkdownTextStyle(style)).toEqual({ color: null, backgroundColor: null, fontSize: null, textEffect: null, ...expected });
  });

  test.each([
    ["a colour name", "color: red"],
    ["a three-digit colour", "color: #abc"],
    ["50 px", "font-size: 50px"],
    ["9.5 px", "font-size: 9.5px"],
    ["a size in another unit", "font-size: 1em"],
    ["the fill half of the outline alone", "-webkit-text-fill-color: transparent"],
    ["the stroke half of the outline alone", "-webkit-text-stroke: 1px currentColor"],
    ["outline with shadow", `${OUTLINE}; ${SHADOW}`],
    ["another shadow", "text-shadow: 2px 2px 2px black"],
    ["an unknown declaration", "color: #b42318; font-weight: bold"],
    ["one invalid value among valid ones", "color: #b42318; background-color: blue"],
    ["a part without a colon", "color #b42318"],
    ["no declaration", " ; "],
  ])("refuses %s", (_name, style) => {
    expect(parseMarkdownTextStyle(style)).toBeNull();
  });

  test("writes the declarations in the fixed order joined by '; '", () => {
    expect(renderMarkdownTextStyle({ textEffect: "shadow", fontSize: "14px", backgroundColor: "#262626", color: "#0969DA" })).toBe(
      "color: #0969da; background-color: #262626; font-size: 14px; text-shadow: 1px 1px 2px rgba(0, 0, 0, 0.35)",
    );
    expect(renderMarkdownTextStyle({ textEffect: "outline", color: "#ff8a00" })).toBe(`color: #ff8a00; ${OUTLINE}`);
    expect(renderMarkdownTextStyle({})).toBe("");
  });

  test.each([
    [normalizeMarkdownTextColor, " #ABCDEF ", "#abcdef"],
    [normalizeMarkdownTextColor, "#abcdeg", null],
    [normalizeMarkdownFontSize, 16, "16px"],
    [normalizeMarkdownFontSize, "36.0px", "36px"],
    [normalizeMarkdownFontSize, "49px", null],
    [normalizeMarkdownTextEffect, "Shadow", "shadow"],
    [normalizeMarkdownTextEffect, "glow", null],
  ] as const)("normalises %#", (normalize, value, expected) => {
    expect((normalize as (input: unknown) => unknown)(value)).toBe(expected);
  });

  test.each([
    ["an accepted span is written in the fixed form", 'a <span style="font-size: 22px;color:#CF222E">b</span> c', 'a <span style="color: #cf222e; font-size: 22px">b</span> c'],
    ["a refused span stays byte for byte", 'a <span style="color: red">*b*</span> c', 'a <span style="color: red">*b*</span> c'],
    ["a span of a 50 px size stays", 'x <span style="font-size: 50px">y</span>', 'x <span style="font-size: 50px">y</span>'],
    ["underline", "a <u>b</u> c", "a <u>b</u> c"],
  ])("%s", (_name, source, written) => {
    expect(canonicalMarkdown(source)).toBe(written);
  });
});

const cell = (type: string, text: string, align: string | null = null): JSONContent => ({
  type,
  attrs: { align },
  content: text === "" ? [{ type: "paragraph" }] : text.split("\n\n").map((part) => ({ type: "paragraph", content: [{ type: "text", text: part }] })),
});
const row = (...cells: JSONContent[]): JSONContent => ({ type: "tableRow", content: cells });
const blockText = (block: JSONContent) => (block.content ?? []).map((child) => child.text ?? "").join("");

describe("compact tables", () => {
  test.each([
    [
      "header row with alignment from any row",
      [row(cell("tableHeader", "Name"), cell("tableHeader", "Size")), row(cell("tableCell", "a", "left"), cell("tableCell", "1", "right")), row(cell("tableCell", "b", "center"), cell("tableCell", "2"))],
      "\n| Name | Size |\n| :--- | ---: |\n| a | 1 |\n| b | 2 |\n",
    ],
    ["no header cells gives an empty header line", [row(cell("tableCell", "a"), cell("tableCell", "b", "center"))], "\n|  |  |\n| --- | :---: |\n| a | b |\n"],
    ["short rows are padded to the widest", [row(cell("tableHeader", "A"), cell("tableHeader", "B"), cell("tableHeader", "C")), row(cell("tableCell", "x"))], "\n| A | B | C |\n| --- | --- | --- |\n| x |  |  |\n"],
    ["a cell's blocks are joined, blanks collapsed and pipes escaped", [row(cell("tableHeader", "H")), row(cell("tableCell", "one  two\n\nthree | four"))], "\n| H |\n| --- |\n| one two three \\| four |\n"],
    ["a table without cells writes nothing", [row()], ""],
  ])("%s", (_name, rows, expected) => {
    expect(renderCompactMarkdownTable({ type: "table", content: rows }, blockText)).toBe(expected);
  });

  test("a table reads back to the same compact text", () => {
    const text = "| a | b |\n| :--- | ---: |\n| 1 | **2** |";
    expect(canonicalMarkdown(text)).toBe(text);
  });
});

describe("block image edge zone", () => {
  test.each([
    // width, height, safe edge, horizontal zone, vertical zone
    [400, 300, 20, 60, 45],
    [100, 40, 10, 15, 10],
    [60, 200, 15, 15, 30],
    [8, 8, 2, 2, 2],
  ])("a %i × %i image", (width, height, safe, horizontal, vertical) => {
    expect(markdownImageSafeEdge(width, height)).toBe(safe);
    expect(markdownImageEdgeZone(width, height, "width")).toBeCloseTo(horizontal);
    expect(markdownImageEdgeZone(width, height, "height")).toBeCloseTo(vertical);
  });

  test.each([
    [5, 150, "before"],
    [200, 10, "before"],
    [395, 150, "after"],
    [200, 290, "after"],
    [200, 150, null],
  ])("a click at %i,%i of a 400 × 300 image", (x, y, side) => {
    expect(markdownImageClickSide({ left: 0, top: 0, width: 400, height: 300 }, x, y)).toBe(side);
  });
});

describe("ordered lists", () => {
  const editor = new Editor({ extensions: createMarkdownExtensions() });
  afterAll(() => editor.destroy());
  const manager = markdownManagerOf(editor);

  function load(text: string, cursorAfter: string): void {
    editor.commands.setContent(markdownDocumentNode(editor.schema, manager, text).toJSON());
    let target = -1;
    editor.state.doc.descendants((node, pos) => {
      if (target < 0 && node.isText && node.text!.includes(cursorAfter)) target = pos + node.text!.indexOf(cursorAfter) + cursorAfter.length;
    });
    editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, target)));
  }

  test.each([
    ["the second item of three", "1. one\n2. two\n3. three", "tw", 2, "1. one\n\n## 2. two\n\n3. three", "2. tw"],
    ["the first item", "4. one\n5. two", "on", 1, "# 4. one\n\n5. two", "4. on"],
    ["the last item", "1. one\n2. two", "two", 3, "1. one\n\n### 2. two", "2. two"],
  ])("Ctrl+Alt+N turns %s into a numbered heading", (_name, text, cursorAfter, level, expected, beforeCursor) => {
    load(text, cursorAfter);
    const tr = orderedItemToHeading(editor.state, level);
    expect(tr).not.toBeNull();
    editor.view.dispatch(tr!);
    expect(editor.getMarkdown()).toBe(expected);
    const { $from } = editor.state.selection;
    expect($from.parent.type.name).toBe("heading");
    expect($from.parent.textContent.slice(0, $from.parentOffset)).toBe(beforeCursor);
  });

  test.each([
    ["a bullet list", "- one\n- two", "on"],
    ["a nested item", "1. one\n   1. inner\n2. two", "inn"],
    ["a list whose items hold more than a paragraph", "1. one\n   - sub\n2. two", "tw"],
    ["a paragraph", "just text", "te"],
  ])("Ctrl+Alt+N leaves %s alone", (_name, text, cursorAfter) => {
    load(text, cursorAfter);
    expect(orderedItemToHeading(editor.state, 2)).toBeNull();
  });

  function pastedList(start: number, count: number): Slice {
    const { schema } = editor;
    const items = Array.from({ length: count }, (_, index) => schema.nodes.listItem.create(null, schema.nodes.paragraph.create(null, schema.text(`p${index}`))));
    return new Slice(Fragment.from(schema.nodes.orderedList.create({ start }, items)), 0, 0);
  }

  function cursorInEmptyParagraphAfter(text: string): void {
    editor.commands.setContent(markdownDocumentNode(editor.schema, manager, text).toJSON());
    const end = editor.state.doc.content.size;
    const tr = editor.state.tr.insert(end, editor.schema.nodes.paragraph.create());
    editor.view.dispatch(tr.setSelection(TextSelection.create(tr.doc, end + 1)));
  }

  test.each([
    ["after a list of three from 1", "1. a\n2. b\n3. c", 4],
    ["after a list starting at 7", "7. a\n8. b", 9],
    ["after a bullet list", "- a\n- b", null],
    ["after a paragraph", "text", null],
  ])("a pasted ordered list %s starts at %s", (_name, text, start) => {
    cursorInEmptyParagraphAfter(text);
    expect(continuedOrderedListStart(editor.state, pastedList(1, 2))).toBe(start);
  });

  test("pasting two blocks does not renumber", () => {
    cursorInEmptyParagraphAfter("1. a");
    const list = pastedList(1, 1).content.firstChild!;
    const slice = new Slice(Fragment.from([list, editor.schema.nodes.paragraph.create()]), 0, 0);
    expect(continuedOrderedListStart(editor.state, slice)).toBeNull();
  });
});

describe("bare web addresses in plain text", () => {
  const editor = new Editor({ extensions: createMarkdownExtensions() });
  afterAll(() => editor.destroy());
  const manager = markdownManagerOf(editor);
  const write = (content: JSONContent[]) => writeMarkdownDocument(manager, { type: "doc", content: [{ type: "paragraph", content }] });
  const marksOf = (text: string) => {
    const marks: string[] = [];
    markdownDocumentNode(editor.schema, manager, text).descendants((node) => {
      for (const mark of node.marks) marks.push(mark.type.name);
    });
    return marks;
  };

  test.each([
    ["a scheme address in plain text is escaped", [{ type: "text", text: "see https://example.com/a and ftp://x.org" }], "see https:\\/\\/example.com/a and ftp:\\/\\/x.org", []],
    ["a www address in plain text is escaped", [{ type: "text", text: "at www.example.com now" }], "at www\\.example.com now", []],
    ["a link's own text is left alone", [{ type: "text", text: "https://example.com", marks: [{ type: "link", attrs: { href: "https://example.com" } }] }], "[https://example.com](https://example.com)", ["link"]],
    ["code is left alone", [{ type: "text", text: "https://example.com", marks: [{ type: "code" }] }], "`https://example.com`", ["code"]],
  ] as const)("%s", (_name, content, expected, marks) => {
    const written = write(content as unknown as JSONContent[]);
    expect(written).toBe(expected);
    // Read back: the same characters, and no link where there was none.
    expect(marksOf(written)).toEqual(marks);
    expect(markdownDocumentNode(editor.schema, manager, written).textContent).toBe((content[0] as { text: string }).text);
  });
});

import { describe, expect, it } from "vitest";
import { clampPdfPage, resolveDestinationPageNumber, type PdfDestinationSource } from "./model/destinations";
import { clampPdfScale, formatPdfScale, MAX_PDF_SCALE, MIN_PDF_SCALE, pdfWheelScale, rotateClockwise } from "./model/scale";
import { MAX_PDF_SELECTION_CONTEXT_LENGTH, pdfSelectionSnapshot, selectionTextWithin } from "./model/selection";

describe("pdfSelectionSnapshot", () => {
  const long = "x".repeat(20_000);
  it.each([
    { name: "a long selection is cut", text: long, page: 3, kept: 12_000, truncated: true, line: 3 },
    { name: "a selection at the limit is whole", text: "y".repeat(12_000), page: 1, kept: 12_000, truncated: false, line: 1 },
    { name: "a short selection", text: "Hello page", page: 2.6, kept: 10, truncated: false, line: 3 },
    { name: "a page below 1 counts as 1", text: "a", page: 0, kept: 1, truncated: false, line: 1 },
  ])("$name", ({ text, page, kept, truncated, line }) => {
    const snapshot = pdfSelectionSnapshot("/w/a.pdf", text, page);
    expect(snapshot).toEqual({
      path: "/w/a.pdf",
      text: text.slice(0, kept),
      startOffset: 0,
      endOffset: text.length,
      startLine: line,
      endLine: line,
      startColumn: 1,
      endColumn: kept + 1,
      truncated,
      originalLength: text.length,
    });
  });

  it("hands on 12,000 characters of a 20,000-character selection", () => {
    const snapshot = pdfSelectionSnapshot("/w/a.pdf", long, 1)!;
    expect(MAX_PDF_SELECTION_CONTEXT_LENGTH).toBe(12_000);
    expect([snapshot.text.length, snapshot.truncated, snapshot.originalLength, snapshot.endColumn]).toEqual([12_000, true, 20_000, 12_001]);
  });

  it.each(["", "   ", "\n\t "])("a blank selection %j gives none", (text) => {
    expect(pdfSelectionSnapshot("/w/a.pdf", text, 1)).toBeNull();
  });
});

describe("selectionTextWithin", () => {
  const setup = () => {
    document.body.innerHTML = `<div id="layer"><span id="a">first line</span><span id="b">second</span></div><p id="out">outside</p>`;
    const node = (id: string) => document.getElementById(id)!.firstChild!;
    return { layer: document.getElementById("layer")!, node };
  };
  it.each([
    { name: "both ends inside", from: "a", to: "b", expected: "first linesecond" },
    { name: "ending outside", from: "a", to: "out", expected: null },
    { name: "starting outside", from: "out", to: "b", expected: null },
  ])("$name", ({ from, to, expected }) => {
    const { layer, node } = setup();
    const selection = window.getSelection()!;
    selection.removeAllRanges();
    selection.setBaseAndExtent(node(from), 0, node(to), node(to).textContent!.length);
    expect(selectionTextWithin(selection, layer)).toBe(expected);
  });

  it("a collapsed selection or no layer gives none", () => {
    const { layer, node } = setup();
    const selection = window.getSelection()!;
    selection.collapse(node("a"), 2);
    expect(selectionTextWithin(selection, layer)).toBeNull();
    expect(selectionTextWithin(selection, null)).toBeNull();
    expect(selectionTextWithin(null, layer)).toBeNull();
  });
});

describe("resolveDestinationPageNumber", () => {
  const reference = { num: 12, gen: 0 };
  const otherReference = { num: 40, gen: 0 };
  const source: PdfDestinationSource = {
    async getDestination(name: string) {
      if (name === "failing") throw new Error("lookup failed");
      return ({ chapter2: [reference, { name: "XYZ" }, 0, 0, null], numbered: [4, { name: "Fit" }] } as Record<string, unknown[]>)[name] ?? null;
    },
    async getPageIndex(ref: never) {
      if (ref === (otherReference as never)) throw new Error("bad reference");
      return ref === (reference as never) ? 6 : 299;
    },
  };
  it.each([
    { name: "a named destination is looked up", destination: "chapter2", count: 10, expected: 7 },
    { name: "a named destination holding a number", destination: "numbered", count: 10, expected: 5 },
    { name: "a number gives n + 1", destination: [2, { name: "Fit" }], count: 10, expected: 3 },
    { name: "a reference gives its index + 1", destination: [reference, { name: "Fit" }], count: 10, expected: 7 },
    { name: "a page past the end is clamped", destination: [{ num: 99, gen: 0 }], count: 10, expected: 10 },
    { name: "a negative number is clamped", destination: [-5], count: 10, expected: 1 },
    { name: "an empty name does nothing", destination: "", count: 10, expected: null },
    { name: "an unknown name does nothing", destination: "missing", count: 10, expected: null },
    { name: "an empty array does nothing", destination: [], count: 10, expected: null },
    { name: "no destination does nothing", destination: null, count: 10, expected: null },
    { name: "a failed lookup does nothing", destination: "failing", count: 10, expected: null },
    { name: "a failed page index does nothing", destination: [otherReference], count: 10, expected: null },
    { name: "a first element of another type does nothing", destination: ["text"], count: 10, expected: null },
  ])("$name", async ({ destination, count, expected }) => {
    expect(await resolveDestinationPageNumber(source, destination as string | unknown[] | null, count)).toBe(expected);
  });
});

describe("page and scale arithmetic", () => {
  it.each([
    { value: 5, current: 2, count: 10, expected: 5 },
    { value: 0, current: 2, count: 10, expected: 1 },
    { value: 11, current: 2, count: 10, expected: 10 },
    { value: 3, current: 1, count: 0, expected: 1 },
    { value: Number.NaN, current: 4, count: 10, expected: 4 },
    { value: Number.POSITIVE_INFINITY, current: 4, count: 10, expected: 4 },
  ])("page $value from $current of $count is $expected", ({ value, current, count, expected }) => {
    expect(clampPdfPage(value, current, count)).toBe(expected);
  });

  it.each([
    { name: "Ctrl+wheel up at 3 stays 3", scale: 3, deltaX: 0, deltaY: -100, expected: 3 },
    { name: "Ctrl+wheel down at 0.5 stays 0.5", scale: 0.5, deltaX: 0, deltaY: 100, expected: 0.5 },
    { name: "up zooms in by 0.1", scale: 1.15, deltaX: 0, deltaY: -3, expected: 1.25 },
    { name: "down zooms out by 0.1", scale: 1.15, deltaX: 0, deltaY: 3, expected: 1.05 },
    { name: "a horizontal gesture changes nothing", scale: 1.15, deltaX: 40, deltaY: -10, expected: 1.15 },
    { name: "a diagonal gesture counts as vertical", scale: 1.15, deltaX: 10, deltaY: -10, expected: 1.25 },
    { name: "no movement changes nothing", scale: 1.15, deltaX: 0, deltaY: 0, expected: 1.15 },
  ])("$name", ({ scale, deltaX, deltaY, expected }) => {
    expect(pdfWheelScale(scale, deltaX, deltaY)).toBe(expected);
  });

  it("button steps from the first scale reach the limits without drift", () => {
    let up = 1.15;
    for (let step = 0; step < 20; step += 1) up = clampPdfScale(up + 0.2);
    let down = 1.15;
    for (let step = 0; step < 20; step += 1) down = clampPdfScale(down - 0.2);
    expect([up, down]).toEqual([MAX_PDF_SCALE, MIN_PDF_SCALE]);
    expect(clampPdfScale(1.15 + 0.2)).toBe(1.35);
  });

  it.each([
    [0, 90],
    [90, 180],
    [180, 270],
    [270, 0],
  ])("rotating %i clockwise gives %i", (from, to) => {
    expect(rotateClockwise(from)).toBe(to);
  });

  it.each([
    [1.15, "115%"],
    [0.5, "50%"],
    [2.955, "296%"],
  ])("scale %f shows as %s", (scale, text) => {
    expect(formatPdfScale(scale)).toBe(text);
  });
});

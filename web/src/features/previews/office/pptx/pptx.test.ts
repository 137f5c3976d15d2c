import { afterEach, describe, expect, it, vi } from "vitest";
import { createWheelPageTurner } from "../../model/wheel";
import { clampPptxSlideIndex, PPTX_ARCHIVE_OVERRIDES, pptxSlideWidth, pptxThumbnailWidth, pptxWheelZoom, removeExternalRelationships } from "./model";

describe("clampPptxSlideIndex", () => {
  it.each([
    { index: 2, count: 5, out: 2 },
    { index: 2.6, count: 5, out: 3 },
    { index: -1, count: 5, out: 0 },
    { index: 9, count: 5, out: 4 },
    { index: Number.NaN, count: 5, out: 0 },
    { index: "3", count: 5, out: 0 },
    { index: Number.POSITIVE_INFINITY, count: 5, out: 0 },
    { index: 3, count: 0, out: 0 },
  ])("$index of $count gives $out", ({ index, count, out }) => {
    expect(clampPptxSlideIndex(index, count)).toBe(out);
  });
});

describe("pptxSlideWidth", () => {
  it.each([
    { name: "bounded by the height", area: [1000, 500], slide: [16, 9], out: Math.floor((500 - 56) * (16 / 9)) },
    { name: "bounded by the width", area: [700, 900], slide: [16, 9], out: 644 },
    { name: "never wider than 1280", area: [3000, 2000], slide: [16, 9], out: 1280 },
    { name: "never narrower than 320", area: [200, 100], slide: [16, 9], out: 320 },
    { name: "4:3 slides", area: [2000, 656], slide: [4, 3], out: 800 },
    { name: "16:9 when the size is unknown", area: [2000, 506], slide: [0, 0], out: 800 },
  ])("$name", ({ area, slide, out }) => {
    expect(pptxSlideWidth(area[0], area[1], slide[0], slide[1])).toBe(out);
  });
});

describe("slide zoom and thumbnails", () => {
  it.each([
    { zoom: 250, dx: 0, dy: -100, out: 250 },
    { zoom: 100, dx: 0, dy: -1, out: 110 },
    { zoom: 50, dx: 0, dy: 100, out: 50 },
    { zoom: 100, dx: 50, dy: 10, out: 100 },
    { zoom: 100, dx: 0, dy: 0, out: 100 },
  ])("Ctrl+wheel ($dx, $dy) at $zoom gives $out", ({ zoom, dx, dy, out }) => {
    expect(pptxWheelZoom(zoom, dx, dy)).toBe(out);
  });

  it.each([
    [0, 144],
    [60, 80],
    [170, 170],
  ])("a thumbnail %d px wide is drawn at %d px", (width, drawn) => {
    expect(pptxThumbnailWidth(width)).toBe(drawn);
  });

  it("raises only the two archive limits to 128 MiB", () => {
    expect(PPTX_ARCHIVE_OVERRIDES).toEqual({ maxTotalUncompressedBytes: 134_217_728, maxMediaBytes: 134_217_728 });
  });
});

describe("wheel paging over slides", () => {
  afterEach(() => vi.useRealTimers());

  it("six wheel notches within 220 ms turn one slide, the next flick another", () => {
    vi.useFakeTimers();
    const turner = createWheelPageTurner(() => Date.now());
    let slide = 0;
    const notch = () => {
      const turn = turner(0, 100);
      slide = clampPptxSlideIndex(slide + turn.step, 10);
      return turn.consume;
    };
    const consumed = [];
    for (let index = 0; index < 6; index += 1) {
      consumed.push(notch());
      vi.advanceTimersByTime(36);
    }
    expect(consumed).toEqual([true, true, true, true, true, true]);
    expect(slide).toBe(1);
    vi.advanceTimersByTime(220);
    notch();
    expect(slide).toBe(2);
  });
});

describe("removeExternalRelationships", () => {
  it("removes external relationships from slides, layouts and masters, whatever their case and blanks", () => {
    const rels = (entries: Record<string, string | undefined>) =>
      new Map(Object.entries(entries).map(([id, targetMode]) => [id, { type: "t", target: "x", targetMode }]));
    const slide = { rels: rels({ rId1: undefined, rId2: "External", rId3: " EXTERNAL " }) };
    const layout = { rels: rels({ rId1: "Internal", rId2: "external" }) };
    const master = { rels: rels({ rId9: "external" }) };
    const removed = removeExternalRelationships({ slides: [slide], layouts: new Map([["l", layout]]), masters: new Map([["m", master]]) });
    expect(removed).toBe(4);
    expect([[...slide.rels.keys()], [...layout.rels.keys()], [...master.rels.keys()]]).toEqual([["rId1"], ["rId1"], []]);
  });
});

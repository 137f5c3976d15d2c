import { describe, expect, it } from "vitest";
import {
  clampLineWidth,
  colourAsHex,
  DEFAULT_BRANCH_LINE_STYLE,
  resolveBranchLineStyle,
  shownLineDash,
  shownLineWidth,
  withBranchLineStyle,
  type DrawnLineAttributes,
} from "./line-styles";

const metaWith = (entry: unknown) => ({ brackwen: { branchLineStyles: { child: entry } } });

describe("resolveBranchLineStyle", () => {
  const drawn: DrawnLineAttributes = { stroke: "#123456", strokeWidth: "3", strokeDasharray: null };
  const cases: [string, unknown, DrawnLineAttributes, object][] = [
    ["nothing stored or drawn gives the defaults", undefined, {}, DEFAULT_BRANCH_LINE_STYLE],
    ["the drawn line fills in when nothing is stored", {}, drawn, { stroke: "#123456", strokeWidth: 3, strokeDasharray: "none" }],
    ["a stored entry wins field by field", metaWith({ stroke: "#ff0000" }), drawn, { stroke: "#ff0000", strokeWidth: 3, strokeDasharray: "none" }],
    ["a stored width 9 is drawn as 6", metaWith({ strokeWidth: 9 }), drawn, { stroke: "#123456", strokeWidth: 6, strokeDasharray: "none" }],
    ["a stored width 0.4 is drawn as 1", metaWith({ strokeWidth: 0.4 }), {}, { ...DEFAULT_BRANCH_LINE_STYLE, strokeWidth: 1 }],
    ["a stored width 2.6 rounds to 3", metaWith({ strokeWidth: 2.6 }), {}, { ...DEFAULT_BRANCH_LINE_STYLE, strokeWidth: 3 }],
    ["a dashed entry", metaWith({ strokeDasharray: "8 4" }), {}, { ...DEFAULT_BRANCH_LINE_STYLE, strokeDasharray: "8 4" }],
    ["an unknown dash falls back to the drawn one", metaWith({ strokeDasharray: "2 2" }), { strokeDasharray: "8 4" }, { ...DEFAULT_BRANCH_LINE_STYLE, strokeDasharray: "8 4" }],
    ["mistyped entries fall back to the defaults", metaWith({ stroke: 5, strokeWidth: "wide", strokeDasharray: null }), {}, DEFAULT_BRANCH_LINE_STYLE],
    ["an entry that is not an object is ignored", metaWith("red"), drawn, { stroke: "#123456", strokeWidth: 3, strokeDasharray: "none" }],
    ["an unreadable drawn width falls back", undefined, { strokeWidth: "x" }, DEFAULT_BRANCH_LINE_STYLE],
  ];
  it.each(cases)("%s", (_name, meta, attributes, expected) => {
    expect(resolveBranchLineStyle(meta, "child", attributes)).toEqual(expected);
  });

  it("reads another node's entry as absent", () => {
    expect(resolveBranchLineStyle(metaWith({ strokeWidth: 5 }), "other")).toEqual(DEFAULT_BRANCH_LINE_STYLE);
  });
});

describe("withBranchLineStyle", () => {
  it("stores the entry under the child's id and keeps the rest of meta", () => {
    const data = { nodeData: 1, meta: { mine: true, brackwen: { other: 1, branchLineStyles: { a: { strokeWidth: 2 } } } } };
    const next = withBranchLineStyle(data, "b", { stroke: "#000000", strokeWidth: 4, strokeDasharray: "8 4" });
    expect(next.meta).toEqual({
      mine: true,
      brackwen: { other: 1, branchLineStyles: { a: { strokeWidth: 2 }, b: { stroke: "#000000", strokeWidth: 4, strokeDasharray: "8 4" } } },
    });
    expect(data.meta.brackwen.branchLineStyles).not.toHaveProperty("b");
  });
});

describe("panel values", () => {
  it.each([
    ["#A1b2C3", "#a1b2c3"],
    ["#abc", "#aabbcc"],
    ["rgb(255, 0, 16)", "#ff0010"],
    ["rgba(1,2,3,0.5)", "#010203"],
    ["rgb(300, 0, 0)", "#eb5f52"],
    ["red", "#eb5f52"],
    [undefined, "#eb5f52"],
  ])("colour %j shows as %s", (value, hex) => {
    expect(colourAsHex(value)).toBe(hex);
  });

  it.each([
    [undefined, 2],
    ["3", 3],
    [9, 6],
    [-1, 1],
    [4.5, 5],
    ["thick", 2],
  ])("width %j shows as %d", (value, width) => {
    expect(shownLineWidth(value)).toBe(width);
  });

  it.each([
    ["none", "none"],
    ["8 4", "8 4"],
    ["8,2", "8 4"],
    [undefined, "8 4"],
  ])("dash %j shows as %j", (value, dash) => {
    expect(shownLineDash(value)).toBe(dash);
  });

  it("clamps only numbers", () => {
    expect([clampLineWidth(null), clampLineWidth(""), clampLineWidth(Infinity)]).toEqual([null, null, null]);
  });
});

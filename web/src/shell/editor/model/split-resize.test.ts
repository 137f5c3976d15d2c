import { describe, expect, it } from "vitest";
import { splitResizeWeights } from "./split-resize";

describe("split resizing", () => {
  it.each([
    { name: "moves weight between the neighbours only", sizes: [1, 1, 1], index: 0, delta: 100, length: 1200, result: [1.25, 0.75, 1] },
    { name: "stops at 160 px", sizes: [1, 1], index: 0, delta: -900, length: 1000, result: [0.32, 1.68] },
    { name: "stops at half the pair when 160 px is more", sizes: [1, 1], index: 0, delta: 500, length: 200, result: [1, 1] },
    { name: "ignores a resizer without a right neighbour", sizes: [2, 1], index: 1, delta: 50, length: 600, result: [2, 1] },
  ])("$name", ({ sizes, index, delta, length, result }) => {
    splitResizeWeights(sizes, index, delta, length).forEach((size, at) => expect(size).toBeCloseTo(result[at], 9));
  });
});

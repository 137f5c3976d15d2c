import { describe, expect, it } from "vitest";
import { clampImageScale, fitImageScale, formatZoomPercent, imageSourceKey, imageSourceUrl, lowestImageScale } from "./zoom";

describe("formatZoomPercent", () => {
  it.each([
    [0.005, "0.5%"],
    [0.0004, "0%"],
    [0.0099, "1%"],
    [0.01, "1%"],
    [1.234, "123%"],
    [1, "100%"],
    [20, "2000%"],
  ])("%f shows as %s", (scale, text) => {
    expect(formatZoomPercent(scale)).toBe(text);
  });
});

describe("fit and lowest scale", () => {
  it.each([
    { name: "a large image shrinks to the narrower axis", stage: { width: 800, height: 600 }, image: { width: 8000, height: 6000 }, fit: 0.1 },
    { name: "a tall image fits its height", stage: { width: 800, height: 600 }, image: { width: 100, height: 1200 }, fit: 0.5 },
    { name: "a small image is not enlarged", stage: { width: 800, height: 600 }, image: { width: 40, height: 30 }, fit: 1 },
    { name: "an unknown stage gives no fit", stage: null, image: { width: 40, height: 30 }, fit: null },
    { name: "an unknown image gives no fit", stage: { width: 800, height: 600 }, image: null, fit: null },
    { name: "a zero-width stage gives no fit", stage: { width: 0, height: 600 }, image: { width: 40, height: 30 }, fit: null },
    { name: "a zero-height image gives no fit", stage: { width: 800, height: 600 }, image: { width: 40, height: 0 }, fit: null },
  ])("$name", ({ stage, image, fit }) => {
    expect(fitImageScale(stage, image)).toBe(fit);
  });

  it.each([
    { fit: null, lowest: 0.1 },
    { fit: 1, lowest: 0.1 },
    { fit: 0.5, lowest: 0.1 },
    { fit: 0.02, lowest: 0.02 },
  ])("the lowest scale with fit $fit is $lowest", ({ fit, lowest }) => {
    expect(lowestImageScale(fit)).toBe(lowest);
  });

  it.each([
    { scale: 25, fit: 1, expected: 20 },
    { scale: 0.05, fit: 1, expected: 0.1 },
    { scale: 0.05, fit: 0.02, expected: 0.05 },
    { scale: 0.01, fit: 0.02, expected: 0.02 },
    { scale: 0.01, fit: null, expected: 0.1 },
    { scale: 3, fit: 0.5, expected: 3 },
  ])("scale $scale with fit $fit is kept at $expected", ({ scale, fit, expected }) => {
    expect(clampImageScale(scale, fit)).toBe(expected);
  });
});

describe("image source", () => {
  it.each([
    { mime: " image/png ", data: "AAAA", url: "data:image/png;base64,AAAA" },
    { mime: "image/jpeg", data: "", url: null },
    { mime: "  ", data: "AAAA", url: null },
    { mime: undefined, data: "AAAA", url: null },
  ])("type $mime gives $url", ({ mime, data, url }) => {
    expect(imageSourceUrl(mime, data)).toBe(url);
  });

  it("every field of the key tells showings apart", () => {
    const tab = { id: "t1", revision: 1, contentVersion: 2, modifiedMs: 3, size: 4, imageMimeType: "image/png" };
    const key = imageSourceKey(tab);
    const changes = [{ id: "t2" }, { revision: 9 }, { contentVersion: 9 }, { modifiedMs: 9 }, { size: 9 }, { imageMimeType: "image/gif" }];
    for (const change of changes) expect(imageSourceKey({ ...tab, ...change })).not.toBe(key);
    expect(imageSourceKey({ ...tab })).toBe(key);
  });
});

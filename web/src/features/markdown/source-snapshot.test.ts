// The source keeper's rule: report only a changed output, and report the
// external text or the saved text whenever the output is their canonical form.
import { describe, expect, test } from "vitest";
import { MarkdownSourceKeeper } from "./source-snapshot";

// A stand-in writer: the canonical form trims blanks at line ends.
const canonical = (text: string) => text.replace(/[ \t]+$/gm, "");
const ready = { ready: true, applyingExternal: false };

describe("MarkdownSourceKeeper", () => {
  test.each([
    ["output equal to the opened text's form reports nothing", [], "a\n", null],
    ["an edit reports the output", [], "b\n", "b\n"],
    ["undoing back to the saved form reports the saved bytes", ["edit:b\n"], "a\n", "a  \n"],
    ["an unchanged output is not reported twice", ["edit:b\n"], "b\n", null],
  ])("%s", (_name, steps, output, expected) => {
    const keeper = new MarkdownSourceKeeper(canonical);
    keeper.setClean("a  \n");
    keeper.applyExternal("a  \n", false);
    for (const step of steps) keeper.change(step.slice(5), ready);
    expect(keeper.change(output, ready)).toBe(expected);
  });

  test.each([
    ["an edit without a final line break gets the saved text's back", "a\n", "b", "b\n"],
    ["an output that ends with one keeps it", "a\n", "b\n", "b\n"],
    ["a text without a final line break gets none", "a", "b", "b"],
    ["an emptied document stays empty", "a\n", "", ""],
  ])("%s", (_name, saved, output, expected) => {
    const keeper = new MarkdownSourceKeeper((text) => text.replace(/\n$/, ""));
    keeper.setClean(saved);
    keeper.applyExternal(saved, false);
    expect(keeper.change(output, ready)).toBe(expected);
  });

  test("text from the source view while dirty becomes the external snapshot and wins over the saved text", () => {
    const keeper = new MarkdownSourceKeeper(canonical);
    keeper.setClean("a  \n");
    keeper.applyExternal("x \n", true);
    expect(keeper.externalSnapshot).toEqual({ source: "x \n", markdown: "x\n" });
    expect(keeper.change("y\n", ready)).toBe("y\n");
    expect(keeper.change("x\n", ready)).toBe("x \n");
    expect(keeper.change("a\n", ready)).toBe("a  \n");
  });

  test("a clean tab drops the external snapshot", () => {
    const keeper = new MarkdownSourceKeeper(canonical);
    keeper.applyExternal("x \n", true);
    keeper.setClean("s \n");
    expect(keeper.externalSnapshot).toBeNull();
    expect(keeper.change("z\n", ready)).toBe("z\n");
    expect(keeper.change("x\n", ready)).toBe("x\n");
    expect(keeper.change("s\n", ready)).toBe("s \n");
  });

  test.each([
    ["not ready", { ready: false, applyingExternal: false }],
    ["applying external text", { ready: true, applyingExternal: true }],
  ])("reports nothing while %s", (_name, state) => {
    const keeper = new MarkdownSourceKeeper(canonical);
    keeper.setClean("a\n");
    expect(keeper.change("other\n", state)).toBeNull();
  });

  test("computes a text's form once while it stays the same", () => {
    let calls = 0;
    const keeper = new MarkdownSourceKeeper((text) => {
      calls += 1;
      return canonical(text);
    });
    keeper.setClean("a \n");
    keeper.applyExternal("a \n", false);
    keeper.setClean("a \n");
    expect(calls).toBe(1);
  });
});

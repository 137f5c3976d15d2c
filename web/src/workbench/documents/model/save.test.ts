import { describe, expect, it } from "vitest";
import { canSaveTab, isSaveShortcut, isSplitShortcut, savedTab } from "./save";
import { createAgentDiffTab, createWebTab } from "./special-tabs";
import { textTab } from "./tab-fixtures";

describe("which tabs save", () => {
  it.each([
    { name: "a text tab", tab: textTab("/w/a.txt"), saves: true },
    { name: "a read-only file", tab: textTab("/w/a.txt", "x", { readonly: true }), saves: false },
    { name: "a large file", tab: textTab("/w/a.log", "x", { largeFile: true, readonly: false }), saves: false },
    { name: "a web tab", tab: createWebTab("https://example.com/"), saves: false },
    { name: "a diff tab", tab: createAgentDiffTab({ path: "/w/a.c" }, "s", "m", "/w"), saves: false },
    { name: "a PDF tab", tab: textTab("/w/a.pdf", "", { kind: "pdf", readonly: true }), saves: false },
    { name: "an image tab", tab: textTab("/w/a.png", "", { kind: "image", readonly: true }), saves: false },
    { name: "an Office tab", tab: textTab("/w/a.docx", "", { kind: "office", readonly: true }), saves: false },
    { name: "no tab", tab: null, saves: false },
  ])("$name: $saves", ({ tab, saves }) => {
    expect(canSaveTab(tab)).toBe(saves);
  });

  it.each([
    { event: { key: "s", ctrlKey: true, metaKey: false, altKey: false, shiftKey: false }, save: true, split: false },
    { event: { key: "S", ctrlKey: false, metaKey: true, altKey: false, shiftKey: false }, save: true, split: false },
    { event: { key: "s", ctrlKey: true, metaKey: false, altKey: true, shiftKey: false }, save: false, split: false },
    { event: { key: "S", ctrlKey: true, metaKey: false, altKey: false, shiftKey: true }, save: false, split: false },
    { event: { key: "\\", ctrlKey: true, metaKey: false, altKey: false, shiftKey: false }, save: false, split: true },
    { event: { key: "\\", ctrlKey: true, metaKey: false, altKey: false, shiftKey: true }, save: false, split: false },
  ])("$event.key with modifiers: save $save, split $split", ({ event, save, split }) => {
    expect(isSaveShortcut(event)).toBe(save);
    expect(isSplitShortcut(event)).toBe(split);
  });
});

describe("the tab after saving", () => {
  it("moves to the returned path, clean and whole", () => {
    const tab = textTab("/w/a.txt", "old", { content: "typed", dirty: true, largeFile: false, chunkEnd: 3, contentVersion: 2 });
    expect(savedTab(tab, "typed!", { path: "/w/b.txt", size: 6, modified_ms: 99 })).toMatchObject({
      id: "/w/b.txt",
      path: "/w/b.txt",
      name: "b.txt",
      content: "typed!",
      savedContent: "typed!",
      contentVersion: 3,
      dirty: false,
      chunkStart: 0,
      chunkEnd: 6,
      size: 6,
      modifiedMs: 99,
    });
    const same = savedTab(tab, "typed", { path: "/w/a.txt", size: 5, modified_ms: 7 });
    expect(same.contentVersion).toBe(2);
    expect(same.name).toBe("a.txt");
  });
});

import { describe, expect, it } from "vitest";
import {
  createTreeNodes,
  displayRelativePath,
  fileIconKindForName,
  pasteDecision,
  selectedParentDirectory,
  treeRowIndent,
  virtualTreeWindow,
  visibleTreeRows,
} from "./tree";
import { dir, file, node } from "./tree-fixtures";

describe("tree nodes", () => {
  it("keep children, expansion and loaded state of known paths on refresh; loading always starts false", () => {
    const before = [{ ...node(dir("/w/src"), [node(file("/w/src/a.ts"))]), loading: true }];
    const after = createTreeNodes([dir("/w/src"), file("/w/new.ts")], before);
    expect(after[0]).toMatchObject({ expanded: true, loaded: true, loading: false, children: before[0].children });
    expect(after[1]).toMatchObject({ expanded: false, loaded: false, children: [] });
  });

  it("list the root row first and then expanded levels with their depth", () => {
    const nodes = [node(dir("/w/src"), [node(file("/w/src/a.ts"))]), node(dir("/w/closed")), node(file("/w/b.ts"))];
    expect(visibleTreeRows(nodes, "/w", true).map((row) => [row.path, row.depth])).toEqual([
      ["/w", 0],
      ["/w/src", 1],
      ["/w/src/a.ts", 2],
      ["/w/closed", 1],
      ["/w/b.ts", 1],
    ]);
    expect(visibleTreeRows(nodes, "/w", false).map((row) => row.path)).toEqual(["/w"]);
    expect([0, 1, 3].map(treeRowIndent)).toEqual([6, 20, 48]);
  });

  it.each([
    ["the top", 0, 260, 1000, 0, 23],
    ["the middle", 26 * 500, 260, 1000, 488, 523],
    ["the end", 26 * 995, 260, 1000, 983, 1000],
    ["few rows", 0, 260, 3, 0, 3],
  ])("render only the window and 12 rows of overscan at %s", (_name, scrollTop, height, count, start, end) => {
    expect(virtualTreeWindow(count, scrollTop, height)).toEqual({ start, end });
  });
});

describe("selectedParentDirectory", () => {
  const nodes = [node(dir("/w/src"), [node(file("/w/src/a.ts"))])];
  it.each([
    ["nothing selected", null, "/w"],
    ["the root", "/w", "/w"],
    ["a folder", "/w/src", "/w/src"],
    ["a file", "/w/src/a.ts", "/w/src"],
    ["an unknown path", "/w/x/y.ts", "/w/x"],
  ])("is right for %s", (_name, selected, expected) => {
    expect(selectedParentDirectory("/w", selected, nodes)).toBe(expected);
  });
});

describe("paste legality", () => {
  it.each([
    ["nothing cut", null, "/w/dst", "refused"],
    ["a file into another folder", file("/w/src/a.ts"), "/w/dst", "move"],
    ["a file into its current folder", file("/w/src/a.ts"), "/w/src", "nothing"],
    ["a folder into its current parent", dir("/w/src"), "/w", "nothing"],
    ["a folder into itself", dir("/w/src"), "/w/src", "refused"],
    ["a folder into its subfolder", dir("/w/src"), "/w/src/deep/er", "refused"],
    ["a folder into a sibling with a longer name", dir("/w/src"), "/w/srcx", "move"],
    ["a folder into a folder of another case", dir("/w/src"), "/w/SRC/in", "move"],
  ])("%s", (_name, cut, target, expected) => {
    expect(pasteDecision(cut, target)).toBe(expected);
  });
});

describe("display paths", () => {
  it.each([
    ["/w/src/a.ts", "/w", "src/a.ts"],
    ["/w", "/w", "."],
    ["/elsewhere/a.ts", "/w", "/elsewhere/a.ts"],
    ["/W/a.ts", "/w", "/W/a.ts"],
    ["/w/a.ts", null, "/w/a.ts"],
  ])("%s in %s reads %s", (path, root, expected) => {
    expect(displayRelativePath(path, root)).toBe(expected);
  });
});

describe("fileIconKindForName", () => {
  it.each([
    ["Makefile", "code"],
    [".gitignore", "code"],
    ["CMakeLists.txt", "code"],
    ["notes.txt", "document"],
    ["README", "document"],
    ["photo.JPEG", "image"],
    ["icon.svg", "image"],
    ["guide.mdx", "markdown"],
    ["letter.rtf", "word"],
    ["paper.pdf", "pdf"],
    ["table.csv", "spreadsheet"],
    ["deck.pptx", "presentation"],
    ["main.rs", "code"],
    ["config.yml", "code"],
    ["archive.tar.gz", "document"],
    ["/w/src/app.TSX", "code"],
  ])("%s is %s", (name, kind) => {
    expect(fileIconKindForName(name)).toBe(kind);
  });
});

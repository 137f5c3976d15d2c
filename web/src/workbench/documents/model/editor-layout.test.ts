import { describe, expect, it } from "vitest";
import {
  appendTabToGroup,
  createInitialEditorLayout,
  firstEditorGroupId,
  pruneEditorLayout,
  removeTabFromGroup,
  removeTabsFromLayout,
  renameEditorLayoutTabIds,
  ROOT_EDITOR_GROUP_ID,
  sanitizeEditorLayout,
  type EditorLayoutState,
} from "./editor-layout";

const split = (sizes: unknown, ...groupIds: string[]) => ({
  kind: "split",
  orientation: "row",
  children: groupIds.map((groupId) => ({ kind: "group", groupId })),
  sizes,
});

const twoGroups = (sizes: unknown = [1, 1]) => ({
  layout: split(sizes, "g1", "g2"),
  groups: {
    g1: { id: "g1", tabIds: ["/a", "/gone"], activeTabId: "/gone", viewModes: { "/a": "markdownPreview", "/gone": "markdownSource" } },
    g2: { id: "g2", tabIds: ["/b", "/md"], activeTabId: "/b", viewModes: { "/md": "editor", "/b": "markdownSource" } },
  },
  activeGroupId: "g2",
});

describe("sanitizeEditorLayout", () => {
  it.each([
    ["no open paths", twoGroups(), []],
    ["no layout object", null, ["/a"]],
    ["a layout that is a list", [1], ["/a"]],
  ])("gives the initial layout for %s", (_name, value, paths) => {
    expect(sanitizeEditorLayout(value, paths)).toEqual(createInitialEditorLayout());
  });

  it.each([
    ["a missing tree", { groups: {} }],
    ["an unknown node kind", { layout: { kind: "tabs" }, groups: {} }],
    ["a split without children", { layout: { kind: "split", orientation: "row", children: [], sizes: [] }, groups: {} }],
    ["a bad orientation", { layout: { ...split([1], "g1"), orientation: "diagonal" }, groups: {} }],
    ["a group id used twice", { layout: split([1, 1], "g1", "g1"), groups: {} }],
    ["groups that are not an object", { layout: split([1], "g1"), groups: 3 }],
  ])("puts every open path into one group, the last active, for %s", (_name, value) => {
    const state = sanitizeEditorLayout(value, ["/a", "/b"]);
    expect(state.layout).toEqual({ kind: "group", groupId: ROOT_EDITOR_GROUP_ID });
    expect(state.groups[ROOT_EDITOR_GROUP_ID]).toMatchObject({ tabIds: ["/a", "/b"], activeTabId: "/b" });
  });

  it("keeps open tabs, falls back from a lost active tab to the last one and keeps only Markdown view modes", () => {
    const state = sanitizeEditorLayout(twoGroups(), ["/a", "/b", "/md"]);
    expect(state.groups.g1).toEqual({ id: "g1", tabIds: ["/a"], activeTabId: "/a", viewModes: { "/a": "markdownPreview" } });
    expect(state.groups.g2).toEqual({ id: "g2", tabIds: ["/b", "/md"], activeTabId: "/b", viewModes: { "/b": "markdownSource" } });
    expect(state.activeGroupId).toBe("g2");
  });

  it("falls back to the first group when the active group is not in the tree", () => {
    expect(sanitizeEditorLayout({ ...twoGroups(), activeGroupId: "g9" }, ["/a"]).activeGroupId).toBe("g1");
  });

  it.each([
    ["matching positive sizes", [2, 3], [2, 3]],
    ["one positive size", [0, 4], [0, 4]],
    ["negative and non-finite sizes read as 0", [-1, 5], [0, 5]],
    ["NaN and Infinity", [Number.NaN, Number.POSITIVE_INFINITY], [1, 1]],
    ["all zero", [0, 0], [1, 1]],
    ["a count that does not match", [1, 2, 3], [1, 1]],
    ["no sizes", undefined, [1, 1]],
    ["text sizes", ["1", "2"], [1, 1]],
  ])("reads split sizes: %s", (_name, sizes, expected) => {
    const state = sanitizeEditorLayout(twoGroups(sizes), ["/a", "/b"]);
    expect(state.layout.kind === "split" && state.layout.sizes).toEqual(expected);
  });
});

function state(groups: Record<string, string[]>, active: string, sizes = Object.keys(groups).map(() => 1)): EditorLayoutState {
  return sanitizeEditorLayout(
    {
      layout: split(sizes, ...Object.keys(groups)),
      groups: Object.fromEntries(Object.entries(groups).map(([id, tabIds]) => [id, { tabIds, activeTabId: tabIds[0] }])),
      activeGroupId: active,
    },
    Object.values(groups).flat(),
  );
}

describe("removing tabs", () => {
  it.each([
    ["the neighbour at the same index", ["/a", "/b", "/c"], "/b", "/b", "/c"],
    ["the last tab when the closed one was last", ["/a", "/b", "/c"], "/c", "/c", "/b"],
    ["the active tab stays when another closes", ["/a", "/b", "/c"], "/a", "/c", "/a"],
  ])("activates %s", (_name, tabs, active, closed, expected) => {
    const base = state({ g1: tabs }, "g1");
    base.groups.g1.activeTabId = active;
    expect(removeTabFromGroup(base, "g1", closed).groups.g1.activeTabId).toBe(expected);
  });

  it("prunes an emptied group; the split left with one child becomes that child", () => {
    const next = removeTabFromGroup(state({ g1: ["/a"], g2: ["/b"] }, "g1"), "g1", "/a");
    expect(next.layout).toEqual({ kind: "group", groupId: "g2" });
    expect(Object.keys(next.groups)).toEqual(["g2"]);
    expect(next.activeGroupId).toBe("g2");
  });

  it("keeps the first group when every group is empty", () => {
    const next = removeTabsFromLayout(state({ g1: ["/a"], g2: ["/b"] }, "g2"), ["/a", "/b"]);
    expect(next.layout).toEqual({ kind: "group", groupId: "g1" });
    expect(next.groups.g1.tabIds).toEqual([]);
  });

  it("carries the sizes of the remaining children of a split", () => {
    const next = pruneEditorLayout({ ...state({ g1: ["/a"], g2: ["/b"], g3: ["/c"] }, "g1", [1, 2, 3]), groups: { ...state({ g1: ["/a"], g2: ["/b"], g3: ["/c"] }, "g1").groups, g2: { id: "g2", tabIds: [], activeTabId: null, viewModes: {} } } });
    expect(next.layout.kind === "split" && next.layout.sizes).toEqual([1, 3]);
  });
});

describe("layout queries and rewrites", () => {
  it("fails on a tree without groups", () => {
    expect(() => firstEditorGroupId({ kind: "split", orientation: "row", children: [], sizes: [] })).toThrow(
      "Editor layout must contain at least one group",
    );
  });

  it("appends a tab to a group once and focuses the group", () => {
    const base = state({ g1: ["/a"], g2: ["/b"] }, "g1");
    const once = appendTabToGroup(base, "g2", "/c");
    expect(appendTabToGroup(once, "g2", "/c").groups.g2).toMatchObject({ tabIds: ["/b", "/c"], activeTabId: "/c" });
    expect(once.activeGroupId).toBe("g2");
  });

  it("rewrites tab ids in tab lists, active tabs and view modes", () => {
    const base = sanitizeEditorLayout(twoGroups(), ["/a", "/b", "/md"]);
    const next = renameEditorLayoutTabIds(base, (id) => (id === "/b" ? "/B2" : id));
    expect(next.groups.g2).toEqual({ id: "g2", tabIds: ["/B2", "/md"], activeTabId: "/B2", viewModes: { "/B2": "markdownSource" } });
    expect(renameEditorLayoutTabIds(base, (id) => id)).toBe(base);
  });
});

import { describe, expect, it } from "vitest";
import {
  closeOtherTabsInOrder,
  closeRemovesLastEditingView,
  createEditorGroupId,
  createInitialEditorLayout,
  editorLayoutGroupIds,
  isPreviewOnlyGroup,
  moveTabInLayout,
  normalizeMarkdownViewModes,
  openTabInGroupWithMarkdownSourceSplit,
  placeTabInLayout,
  reconcileResidentEditorTabIds,
  removeTabFromGroup,
  resizeEditorSplit,
  ROOT_EDITOR_GROUP_ID,
  splitEditorGroup,
  syncMarkdownSourceToActiveRichTab,
  type EditorLayoutState,
} from "../documents/model/editor-layout";

const ROOT = ROOT_EDITOR_GROUP_ID;

function withTabs(...tabIds: string[]): EditorLayoutState {
  let state = createInitialEditorLayout();
  for (const id of tabIds) state = placeTabInLayout(state, id, "activeGroup", null, false, () => false);
  return state;
}

const ids = (state: EditorLayoutState) => editorLayoutGroupIds(state.layout);

describe("splitting and placing", () => {
  it("names new groups by time and a base-36 suffix", () => {
    expect(createEditorGroupId(1700, () => 0.5)).toMatch(/^editor-group-1700-[0-9a-z]+$/);
  });

  it("joins a split of the same orientation with equal sizes, else makes a 1:1 split", () => {
    let state = withTabs("/a", "/b", "/c");
    state = splitEditorGroup(state, ROOT, "/a", "right", "g2");
    expect(state.layout).toEqual({ kind: "split", orientation: "row", children: [{ kind: "group", groupId: ROOT }, { kind: "group", groupId: "g2" }], sizes: [1, 1] });
    state = resizeEditorSplit(state, [], [3, 1]);
    state = splitEditorGroup(state, ROOT, "/b", "right", "g3");
    expect(ids(state)).toEqual([ROOT, "g3", "g2"]);
    expect(state.layout.kind === "split" && state.layout.sizes).toEqual([1, 1, 1]);
    expect(state.groups[ROOT].tabIds).toEqual(["/c"]);
    expect(state.activeGroupId).toBe("g3");
    state = splitEditorGroup(state, "g3", "/b", "down", "g4");
    const row = state.layout.kind === "split" ? state.layout.children[1] : null;
    expect(row).toEqual({ kind: "split", orientation: "column", children: [{ kind: "group", groupId: "g3" }, { kind: "group", groupId: "g4" }], sizes: [1, 1] });
  });

  it("keeps the source group when splitting its only tab, so the view really splits", () => {
    const state = splitEditorGroup(withTabs("/a"), ROOT, "/a", "right", "g2");
    expect(ids(state)).toEqual([ROOT, "g2"]);
    expect(state.groups[ROOT].tabIds).toEqual([]);
  });

  it("places new tabs with the target and closes source views without the preview flag", () => {
    let state = withTabs("/doc.md");
    state = openTabInGroupWithMarkdownSourceSplit({ ...state, groups: { ...state.groups, [ROOT]: { ...state.groups[ROOT], viewModes: { "/doc.md": "markdownPreview" } } } }, ROOT, "/doc.md", "src");
    expect(ids(state)).toEqual([ROOT, "src"]);
    const placed = placeTabInLayout(state, "/x", "activeGroup", ROOT, false, () => false);
    expect(ids(placed)).toEqual([ROOT]);
    const split = placeTabInLayout(withTabs("/a"), "/x", "splitDown", null, true, () => false, "g9");
    expect(split.layout.kind === "split" && split.layout.orientation).toBe("column");
  });
});

describe("closing and moving", () => {
  const cases: { name: string; run: () => EditorLayoutState; groups: string[]; active: string }[] = [
    {
      name: "closing the only tab of a split group collapses the split",
      run: () => removeTabFromGroup(splitEditorGroup(withTabs("/a", "/b"), ROOT, "/b", "right", "g2"), "g2", "/b"),
      groups: [ROOT],
      active: ROOT,
    },
    {
      name: "dragging the last tab of a group into another bar prunes the source",
      run: () => moveTabInLayout(splitEditorGroup(withTabs("/a", "/b"), ROOT, "/b", "right", "g2"), "g2", ROOT, "/b", "/a", "before"),
      groups: [ROOT],
      active: ROOT,
    },
    {
      name: "moving into another group keeps both when the source has tabs",
      run: () => moveTabInLayout(splitEditorGroup(withTabs("/a", "/b", "/c"), ROOT, "/c", "right", "g2"), ROOT, "g2", "/a", null, "after"),
      groups: [ROOT, "g2"],
      active: "g2",
    },
  ];
  it.each(cases)("$name", ({ run, groups, active }) => {
    const state = run();
    expect(ids(state)).toEqual(groups);
    expect(state.activeGroupId).toBe(active);
  });

  it("reorders by halves within a group and activates the neighbour on close", () => {
    const state = withTabs("/a", "/b", "/c");
    expect(moveTabInLayout(state, ROOT, ROOT, "/c", "/a", "before").groups[ROOT].tabIds).toEqual(["/c", "/a", "/b"]);
    expect(moveTabInLayout(state, ROOT, ROOT, "/a", "/b", "after").groups[ROOT].tabIds).toEqual(["/b", "/a", "/c"]);
    expect(moveTabInLayout(state, ROOT, ROOT, "/a", null, "after").groups[ROOT].tabIds).toEqual(["/b", "/c", "/a"]);
    const selected = { ...state, groups: { ...state.groups, [ROOT]: { ...state.groups[ROOT], activeTabId: "/b" } } };
    expect(removeTabFromGroup(selected, ROOT, "/b").groups[ROOT].activeTabId).toBe("/c");
    expect(removeTabFromGroup(state, ROOT, "/c").groups[ROOT].activeTabId).toBe("/b");
  });

  it("carries the view mode of a moved tab", () => {
    let state = splitEditorGroup(withTabs("/a", "/doc.md"), ROOT, "/a", "right", "g2");
    state = { ...state, groups: { ...state.groups, [ROOT]: { ...state.groups[ROOT], viewModes: { "/doc.md": "markdownPreview" } } } };
    expect(moveTabInLayout(state, ROOT, "g2", "/doc.md", null, "after").groups.g2.viewModes).toEqual({ "/doc.md": "markdownPreview" });
  });

  it("closeOtherTabs stops at the first tab the user keeps", async () => {
    const group = withTabs("/a", "/b", "/c", "/d").groups[ROOT];
    expect(await closeOtherTabsInOrder(group, "/a", (id) => id !== "/c")).toEqual(["/b"]);
    expect(await closeOtherTabsInOrder(group, "/b", () => true)).toEqual(["/a", "/c", "/d"]);
    // A question answered later still stops the rest.
    expect(await closeOtherTabsInOrder(group, "/d", (id) => Promise.resolve(id === "/a"))).toEqual(["/a"]);
  });
});

describe("discard question of a dirty tab's last editing view", () => {
  // "/doc.md" is shown as preview in the root and as source in "src".
  const pair = (): EditorLayoutState => {
    const base = withTabs("/doc.md");
    const preview = { ...base, groups: { ...base.groups, [ROOT]: { ...base.groups[ROOT], viewModes: { "/doc.md": "markdownPreview" as const } } } };
    return openTabInGroupWithMarkdownSourceSplit(preview, ROOT, "/doc.md", "src");
  };
  const cases = [
    { name: "closing the preview while a source view stays asks", state: pair, group: ROOT, asks: true },
    { name: "closing the source view while the preview stays does not ask", state: pair, group: "src", asks: false },
    { name: "closing a source view left alone asks", state: () => removeTabFromGroup(pair(), ROOT, "/doc.md"), group: "src", asks: true },
    {
      name: "closing one of two editor views does not ask",
      state: (): EditorLayoutState => {
        const state = splitEditorGroup(withTabs("/a", "/b"), ROOT, "/a", "right", "g2");
        return { ...state, groups: { ...state.groups, [ROOT]: { ...state.groups[ROOT], tabIds: ["/a", "/b"] } } };
      },
      group: "g2",
      asks: false,
    },
    { name: "closing the only editor view asks", state: () => withTabs("/a"), group: ROOT, asks: true },
  ];
  it.each(cases)("$name", ({ state, group, asks }) => {
    const tab = state().groups[group].tabIds[0] ?? "/a";
    expect(closeRemovesLastEditingView(state(), group, tab)).toBe(asks);
  });
  it("treats a group of source views as preview-only", () => {
    expect(isPreviewOnlyGroup(pair().groups.src)).toBe(true);
    expect(isPreviewOnlyGroup(pair().groups[ROOT])).toBe(false);
  });
});

describe("Markdown preview and source views", () => {
  const previewable = (id: string) => id.endsWith(".md");
  it("makes the source view follow the active preview, or closes it", () => {
    let state = placeTabInLayout(createInitialEditorLayout(), "/a.md", "activeGroup", null, true, previewable);
    expect(state.groups[ROOT].viewModes).toEqual({ "/a.md": "markdownPreview" });
    state = openTabInGroupWithMarkdownSourceSplit(state, ROOT, "/a.md", "src");
    state = placeTabInLayout(state, "/b.md", "activeGroup", "src", true, previewable);
    expect(state.groups[ROOT].tabIds).toEqual(["/a.md", "/b.md"]);
    expect(state.groups.src).toEqual({ id: "src", tabIds: ["/b.md"], activeTabId: "/b.md", viewModes: { "/b.md": "markdownSource" } });
    state = placeTabInLayout(state, "/c.txt", "activeGroup", ROOT, true, previewable);
    expect(ids(state)).toEqual([ROOT]);
    expect(syncMarkdownSourceToActiveRichTab(state, previewable)).toBe(state);
  });

  it("normalises restored view modes into preview/source pairs", () => {
    const restored: EditorLayoutState = {
      layout: { kind: "split", orientation: "row", children: [{ kind: "group", groupId: "g1" }, { kind: "group", groupId: "g2" }], sizes: [1, 1] },
      groups: {
        g1: { id: "g1", tabIds: ["/a.md", "/b.md", "/c.md"], activeTabId: "/a.md", viewModes: { "/b.md": "markdownPreview" } },
        g2: { id: "g2", tabIds: ["/b.md", "/d.md"], activeTabId: "/b.md", viewModes: { "/d.md": "markdownSource" } },
      },
      activeGroupId: "g2",
    };
    const state = normalizeMarkdownViewModes(restored, previewable);
    expect(state.groups.g1.viewModes).toEqual({ "/a.md": "markdownPreview", "/b.md": "markdownSource", "/c.md": "markdownPreview" });
    expect(state.groups.g2.viewModes).toEqual({ "/b.md": "markdownPreview", "/d.md": "markdownSource" });
  });
});

describe("resizing and resident panes", () => {
  it("sanitises sizes and ignores a path that is not a split", () => {
    const state = splitEditorGroup(withTabs("/a", "/b"), ROOT, "/a", "right", "g2");
    expect(resizeEditorSplit(state, [], [Number.NaN, 2]).layout).toMatchObject({ sizes: [0, 2] });
    expect(resizeEditorSplit(state, [], [-1, 0]).layout).toMatchObject({ sizes: [1, 1] });
    expect(resizeEditorSplit(state, [5], [1, 2])).toBe(state);
  });

  it("keeps panes shown before while their tab stays, and adds the active one", () => {
    const group = { id: "g", tabIds: ["/a", "/b", "/c"], activeTabId: "/c", viewModes: {} };
    expect(reconcileResidentEditorTabIds(["/a", "/x"], group)).toEqual(["/a", "/c"]);
    const same = ["/a", "/c"];
    expect(reconcileResidentEditorTabIds(same, group)).toBe(same);
  });
});

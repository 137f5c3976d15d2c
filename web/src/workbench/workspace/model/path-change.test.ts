import { afterEach, describe, expect, it } from "vitest";
import { sanitizeEditorLayout } from "../../documents/model/editor-layout";
import { createDraftWriter, readDrafts } from "../../documents/model/drafts";
import { textTab } from "../../documents/model/tab-fixtures";
import { dir, file } from "./tree-fixtures";
import { applyPathChange } from "./path-change";

afterEach(() => localStorage.clear());

describe("applying a path change", () => {
  const tabs = [
    textTab("/w/src/a.ts"),
    textTab("/w/src/deep/b.ts"),
    textTab("/w/srcx/c.ts"),
    { ...textTab("/w/src/web"), kind: "web" as const, id: "brackwen-web:/w/src/web" },
  ];
  const layout = sanitizeEditorLayout(
    {
      layout: { kind: "group", groupId: "g" },
      groups: { g: { tabIds: ["/w/src/a.ts", "/w/src/deep/b.ts", "/w/srcx/c.ts"], activeTabId: "/w/src/a.ts", viewModes: { "/w/src/deep/b.ts": "markdownSource" } } },
      activeGroupId: "g",
    },
    ["/w/src/a.ts", "/w/src/deep/b.ts", "/w/srcx/c.ts"],
  );

  it("renames a folder's open tabs, their ids, the layout, the selection and both recent lists", () => {
    const result = applyPathChange(
      {
        tabs,
        layout,
        selectedPath: "/w/src/deep/b.ts",
        recentFiles: ["/w/src/a.ts", "/w/srcx/c.ts"],
        recentWorkspaces: ["/w/src", "/w"],
      },
      "/w/src",
      dir("/w/lib"),
    );
    expect(result.tabs.map((tab) => [tab.id, tab.path, tab.name])).toEqual([
      ["/w/lib/a.ts", "/w/lib/a.ts", "a.ts"],
      ["/w/lib/deep/b.ts", "/w/lib/deep/b.ts", "b.ts"],
      ["/w/srcx/c.ts", "/w/srcx/c.ts", "c.ts"],
      ["brackwen-web:/w/src/web", "/w/src/web", "web"],
    ]);
    expect(result.layout.groups.g).toEqual({
      id: "g",
      tabIds: ["/w/lib/a.ts", "/w/lib/deep/b.ts", "/w/srcx/c.ts"],
      activeTabId: "/w/lib/a.ts",
      viewModes: { "/w/lib/deep/b.ts": "markdownSource" },
    });
    expect(result.selectedPath).toBe("/w/lib/deep/b.ts");
    expect(result.recentFiles).toEqual(["/w/lib/a.ts", "/w/srcx/c.ts"]);
    expect(result.recentWorkspaces).toEqual(["/w/lib", "/w"]);
    expect(result.renamedTabIds).toEqual([
      ["/w/src/a.ts", "/w/lib/a.ts"],
      ["/w/src/deep/b.ts", "/w/lib/deep/b.ts"],
    ]);
  });

  it("gives a renamed file tab its new name and leaves a file of another case alone", () => {
    const result = applyPathChange(
      { tabs: [textTab("/w/a.txt"), textTab("/w/A.txt")], layout, selectedPath: null, recentFiles: [], recentWorkspaces: [] },
      "/w/a.txt",
      file("/w/b.txt"),
    );
    expect(result.tabs.map((tab) => [tab.path, tab.name])).toEqual([
      ["/w/b.txt", "b.txt"],
      ["/w/A.txt", "A.txt"],
    ]);
  });

  it("moves the drafts of a renamed folder with it", () => {
    const drafts = createDraftWriter({ now: () => 5 });
    drafts.queue("/w/src/a.ts", "draft a", "utf-8");
    drafts.queue("/w/srcx/c.ts", "draft c", "gbk");
    drafts.moveUnder("/w/src", "/w/lib");
    expect(readDrafts()).toEqual({
      "/w/lib/a.ts": { path: "/w/lib/a.ts", content: "draft a", encoding: "utf-8", updatedAt: 5 },
      "/w/srcx/c.ts": { path: "/w/srcx/c.ts", content: "draft c", encoding: "gbk", updatedAt: 5 },
    });
  });
});

import { describe, expect, it } from "vitest";
import { ROOT_EDITOR_GROUP_ID, sanitizeEditorLayout } from "../../documents/model/editor-layout";
import type { EditorTab } from "../../documents/model/tabs";
import { textTab } from "../../documents/model/tab-fixtures";
import type { WorkspaceMemoryEntry } from "./memory";
import { restoreWorkspaceEditor } from "./restore";

const entry = (openPaths: string[], selectedPath: string | null): WorkspaceMemoryEntry => ({
  workspacePath: "/w",
  selectedPath,
  openPaths,
  editorLayout: sanitizeEditorLayout({}, openPaths),
  updatedAt: 1,
});

const read = (missing: string[]) => async (path: string): Promise<EditorTab> => {
  if (missing.includes(path)) throw new Error("Path is not a file");
  return textTab(path, `disk ${path}`);
};

describe("restoring a workspace's editor", () => {
  it("reads tabs in order, drops a deleted file from the layout and keeps the selection of an open tab", async () => {
    const order: string[] = [];
    const restored = await restoreWorkspaceEditor("/w", entry(["/w/a", "/w/gone", "/w/b"], "/w/a"), {}, async (path) => {
      order.push(path);
      return read(["/w/gone"])(path);
    });
    expect(order).toEqual(["/w/a", "/w/gone", "/w/b"]);
    expect(restored.tabs.map((tab) => tab.path)).toEqual(["/w/a", "/w/b"]);
    expect(restored.layout.groups[ROOT_EDITOR_GROUP_ID].tabIds).toEqual(["/w/a", "/w/b"]);
    expect(restored.selectedPath).toBe("/w/a");
  });

  it.each([
    ["no entry", null, [], null],
    ["no open paths, a selection under the workspace", entry([], "/w/x"), [], "/w/x"],
    ["no open paths, a selection outside", entry([], "/elsewhere"), [], null],
    ["nothing opens, the workspace selected", entry(["/w/a"], "/w"), ["/w/a"], "/w"],
    ["nothing opens, a file selected", entry(["/w/a"], "/w/a"), ["/w/a"], null],
    ["a selection that is no tab falls back to the last tab", entry(["/w/a", "/w/b"], "/w/other"), [], "/w/b"],
    ["the workspace selected stays", entry(["/w/a"], "/w"), [], "/w"],
  ])("selects correctly with %s", async (_name, value, missing, selected) => {
    expect((await restoreWorkspaceEditor("/w", value, {}, read(missing))).selectedPath).toBe(selected);
  });

  it("takes a newer draft without asking and ignores an older one", async () => {
    const drafts = {
      "/w/a": { path: "/w/a", content: "draft a", encoding: "utf-8" as const, updatedAt: 5000 },
      "/w/b": { path: "/w/b", content: "draft b", encoding: "utf-8" as const, updatedAt: 10 },
    };
    const { tabs } = await restoreWorkspaceEditor("/w", entry(["/w/a", "/w/b"], null), drafts, read([]));
    expect(tabs.map((tab) => [tab.content, tab.dirty])).toEqual([
      ["draft a", true],
      ["disk /w/b", false],
    ]);
  });
});

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { ROOT_EDITOR_GROUP_ID, sanitizeEditorLayout } from "../../documents/model/editor-layout";
import {
  createWorkspaceMemorySnapshot,
  readRecentWorkspaces,
  removeRecentUnder,
  RECENT_WORKSPACES_KEY,
  rewriteRecentList,
  sanitizeWorkspaceMemory,
  startupRestoreTarget,
  WORKSPACE_MEMORY_KEY,
  workspaceMemoryEntry,
  workspaceMemoryKey,
  readWorkspaceMemory,
  type WorkspaceMemory,
} from "./memory";

type KeyCase = { name: string; input: string; key?: string; error?: string };
const keyCases = (
  JSON.parse(readFileSync(resolve(__dirname, "../../../../../tests/vectors/workspace_key.json"), "utf8")) as { cases: KeyCase[] }
).cases;

afterEach(() => localStorage.clear());

describe("workspaceMemoryKey", () => {
  it.each(keyCases)("$name", (c) => {
    expect(workspaceMemoryKey(c.input)).toBe(c.error ? null : c.key);
  });

  it.each([
    ["/home/u/w/", "/home/u/w", true],
    ["/home/u/w", "/home/u/W", false],
    ["/home/u/a.txt", "/home/u/A.txt", false],
  ])("%s and %s share a key: %s", (a, b, same) => {
    expect(workspaceMemoryKey(a) === workspaceMemoryKey(b)).toBe(same);
  });

  it("gives the root a key, so a workspace at / is remembered", () => {
    expect(workspaceMemoryKey("/")).toBe("/");
    const memory = createWorkspaceMemorySnapshot(null, { workspacePath: "/", selectedPath: null, openPaths: ["/a"], editorLayout: sanitizeLayout(["/a"]) }, 5);
    expect(workspaceMemoryEntry(memory, "/")?.openPaths).toEqual(["/a"]);
  });
});

/** Every path in the single group, the last one active. */
function sanitizeLayout(paths: string[]) {
  return sanitizeEditorLayout({}, paths);
}

describe("reading the workspace memory", () => {
  it.each([
    ["another version", { version: 2, workspacePath: "/w" }],
    ["not an object", [1, 2]],
    ["a string", "memory"],
  ])("treats %s as absent", (_name, value) => {
    expect(sanitizeWorkspaceMemory(value)).toBeNull();
  });

  it("drops bad paths, zeroes a bad time and makes the missing entry of the current workspace", () => {
    const memory = sanitizeWorkspaceMemory({
      version: 1,
      workspacePath: "/home/u/w/",
      selectedPath: 7,
      openPaths: ["/home/u/w/a.ts", "", 3, "/home/u/w/a.ts", "/home/u/w/b.ts"],
      editorLayout: { broken: true },
      workspaces: { junk: 5 },
      updatedAt: Number.NaN,
    })!;
    expect(memory.selectedPath).toBeNull();
    expect(memory.openPaths).toEqual(["/home/u/w/a.ts", "/home/u/w/b.ts"]);
    expect(memory.updatedAt).toBe(0);
    const entry = workspaceMemoryEntry(memory, "/home/u/w")!;
    expect(entry.workspacePath).toBe("/home/u/w/");
    expect(entry.openPaths).toEqual(memory.openPaths);
    expect(entry.editorLayout.groups[ROOT_EDITOR_GROUP_ID].activeTabId).toBe("/home/u/w/b.ts");
  });

  it("finds an entry written for a trailing-slash path again, but not one of another case", () => {
    const memory = createWorkspaceMemorySnapshot(
      null,
      { workspacePath: "/home/u/w/", selectedPath: null, openPaths: [], editorLayout: sanitizeLayout([]) },
      1,
    );
    expect(workspaceMemoryEntry(memory, "/home/u/w")).not.toBeNull();
    expect(workspaceMemoryEntry(memory, "/home/u/W")).toBeNull();
  });
});

describe("start-up restore target", () => {
  const memory = (fields: Partial<WorkspaceMemory>): WorkspaceMemory => ({
    ...sanitizeWorkspaceMemory({ version: 1 })!,
    ...fields,
  });
  const entry = (path: string, updatedAt: number) => ({
    workspacePath: path,
    selectedPath: null,
    openPaths: [],
    editorLayout: sanitizeLayout([]),
    updatedAt,
  });

  it.each([
    ["the start-up path first", "/start", memory({ workspacePath: "/mem" }), ["/recent"], "/start"],
    ["then the memory's workspace", null, memory({ workspacePath: "/mem" }), ["/recent"], "/mem"],
    [
      "then the newest entry",
      null,
      memory({ workspaces: { "/old": entry("/old", 1), "/new": entry("/new", 9), "/mid": entry("/mid", 5) } }),
      ["/recent"],
      "/new",
    ],
    ["then the first recent workspace", null, null, ["/recent", "/other"], "/recent"],
    ["else nothing", null, null, [], null],
  ])("takes %s", (_name, startup, stored, recents, expected) => {
    expect(startupRestoreTarget(startup, stored, recents)).toBe(expected);
  });
});

describe("snapshots", () => {
  it("replace the top level and the current entry, carry other workspaces over and reduce the layout", () => {
    const before = createWorkspaceMemorySnapshot(
      null,
      { workspacePath: "/other", selectedPath: "/other/x", openPaths: ["/other/x"], editorLayout: sanitizeLayout(["/other/x"]) },
      1,
    );
    const layout = sanitizeLayout(["/w/a", "/w/gone"]);
    const after = createWorkspaceMemorySnapshot(
      before,
      { workspacePath: "/w", selectedPath: "/w/a", openPaths: ["/w/a", "/w/a"], editorLayout: layout },
      2,
    );
    expect(after.workspaces["/other"].openPaths).toEqual(["/other/x"]);
    expect(after.workspaces["/w"]).toMatchObject({ openPaths: ["/w/a"], updatedAt: 2, selectedPath: "/w/a" });
    expect(after.editorLayout.groups[ROOT_EDITOR_GROUP_ID].tabIds).toEqual(["/w/a"]);
    expect(after).toMatchObject({ workspacePath: "/w", updatedAt: 2 });
    localStorage.setItem(WORKSPACE_MEMORY_KEY, JSON.stringify(after));
    expect(readWorkspaceMemory()).toEqual(after);
  });
});

describe("recent lists", () => {
  it("drop non-strings, blanks and exact duplicates from the recent workspaces, keeping case", () => {
    localStorage.setItem(RECENT_WORKSPACES_KEY, JSON.stringify(["/a", 4, " ", "/a/", "/A", "/b"]));
    expect(readRecentWorkspaces()).toEqual(["/a", "/A", "/b"]);
  });

  it("rewrite and remove paths under a folder, never a sibling with a longer name", () => {
    const list = ["/w/src/a.ts", "/w/srcx/b.ts", "/w/src", "/w/other.ts"];
    expect(rewriteRecentList(list, "/w/src", "/w/lib")).toEqual(["/w/lib/a.ts", "/w/srcx/b.ts", "/w/lib", "/w/other.ts"]);
    expect(removeRecentUnder(list, "/w/src")).toEqual(["/w/srcx/b.ts", "/w/other.ts"]);
  });
});

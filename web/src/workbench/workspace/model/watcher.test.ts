import { describe, expect, it } from "vitest";
import { dir, file, node } from "./tree-fixtures";
import { workspaceWatcherRefreshPaths } from "./watcher";

const tree = [
  node(dir("/w/src"), [node(dir("/w/src/lib"), [node(file("/w/src/lib/x.ts"))]), node(dir("/w/src/unloaded"))]),
  node(dir("/w/docs")),
  node(file("/w/a.ts")),
];

describe("workspaceWatcherRefreshPaths", () => {
  it.each([
    ["another root is ignored", { root: "/other", paths: ["/other/a"], overflow: false }, []],
    ["a root of another case is ignored", { root: "/W", paths: ["/W/a.ts"], overflow: false }, []],
    ["overflow gives the root, then loaded folders by depth", { root: "/w/", paths: [], overflow: true }, ["/w", "/w/src", "/w/src/lib"]],
    ["a top-level file refreshes the root", { root: "/w", paths: ["/w/a.ts"], overflow: false }, ["/w"]],
    ["the root itself refreshes the root", { root: "/w", paths: ["/w"], overflow: false }, ["/w"]],
    ["a file in a loaded folder refreshes that folder", { root: "/w", paths: ["/w/src/lib/x.ts"], overflow: false }, ["/w/src/lib"]],
    ["a file in an unloaded folder refreshes nothing", { root: "/w", paths: ["/w/src/unloaded/y.ts"], overflow: false }, []],
    ["a loaded folder refreshes its parent and itself", { root: "/w", paths: ["/w/src/lib"], overflow: false }, ["/w/src", "/w/src/lib"]],
    ["relative paths are joined to the root", { root: "/w", paths: ["src/lib/x.ts", "a.ts"], overflow: false }, ["/w", "/w/src/lib"]],
    ["paths outside the root are skipped", { root: "/w", paths: ["/elsewhere/a", "/wx/b"], overflow: false }, []],
    [
      "duplicates merge exactly, shallowest first",
      { root: "/w", paths: ["/w/src/lib/x.ts", "/w/src/lib/z.ts", "/w/src/lib/", "/w/b.ts"], overflow: false },
      ["/w", "/w/src", "/w/src/lib"],
    ],
  ])("%s", (_name, event, expected) => {
    expect(workspaceWatcherRefreshPaths(event, "/w", tree)).toEqual(expected);
  });
});

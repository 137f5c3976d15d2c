import { describe, expect, it } from "vitest";
import { agentDiffTabId, createAgentDiffTab, createWebTab, pluginEditorTabId, pluginEditorTabPath, webTabName, webTabUrl } from "./special-tabs";

describe("web tab URLs", () => {
  const own = "http://127.0.0.1:4173";
  it.each([
    { raw: "  https://example.com/docs/guide.html ", url: "https://example.com/docs/guide.html" },
    { raw: "http://EXAMPLE.com", url: "http://example.com/" },
    { raw: "http://127.0.0.1:9000/page", url: "http://127.0.0.1:9000/page" },
    { raw: "http://127.0.0.1:4173/", url: null },
    { raw: "http://127.0.0.1:4173/other#x", url: null },
    { raw: "file:///etc/passwd", url: null },
    { raw: "javascript:alert(1)", url: null },
    { raw: "brackwen://app/index.html", url: null },
    { raw: "not a url", url: null },
  ])("$raw → $url", ({ raw, url }) => {
    expect(webTabUrl(raw, own)).toBe(url);
  });

  it.each([
    { url: "https://example.com/docs/guide%20one.html", name: "guide one.html" },
    { url: "https://example.com/docs/", name: "docs" },
    { url: "https://example.com/", name: "example.com" },
  ])("names $url as $name", ({ url, name }) => {
    expect(webTabName(url)).toBe(name);
    expect(createWebTab(url)).toMatchObject({ id: `brackwen-web:${url}`, path: url, kind: "web", readonly: true, name });
  });
});

describe("diff and plugin tabs", () => {
  it("keeps files differing only by letter case apart", () => {
    expect(agentDiffTabId("s1", "m1", "/w/a.c")).not.toBe(agentDiffTabId("s1", "m1", "/w/A.c"));
    expect(agentDiffTabId("", "", "/w/a.c")).toBe("brackwen-diff:session:message:/w/a.c");
  });

  it("makes the path absolute against the workspace and reads as a diff", () => {
    const tab = createAgentDiffTab({ path: "src/A.c", unifiedDiff: "@@ -1 +1 @@\n-a\n+b\n", status: "modified" }, "s", "m", "/w");
    expect(tab).toMatchObject({
      id: "brackwen-diff:s:m:/w/src/A.c",
      kind: "diff",
      path: "/w/src/A.c",
      sourcePath: "/w/src/A.c",
      sourceName: "A.c",
      name: "A.c diff",
      diffStatus: "modified",
      readonly: true,
      encoding: "utf-8",
      chunkEnd: 18,
    });
    expect(createAgentDiffTab({ path: "/x/b.c", name: "b-renamed.c" }, "", "", "/w")).toMatchObject({ content: "", name: "b-renamed.c diff" });
  });

  it("formats plugin ids and paths", () => {
    expect(pluginEditorTabId("acme.tools", "board")).toBe("plugin:acme.tools:board");
    expect(pluginEditorTabPath("acme.tools", "board")).toBe("plugin://acme.tools/board");
  });
});

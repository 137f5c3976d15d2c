import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installMemoryBridge, type MemoryBridge } from "../../platform/bridge/memory-transport";
import { buildCodeNavigationRequest, navigationSymbol, runCodeNavigation, type CodeNavigationKind } from "./code-navigation";

describe("the request", () => {
  it.each([
    { selection: "  counter_2 ", symbol: "counter_2" },
    { selection: "_x", symbol: "_x" },
    { selection: "2abc", symbol: null },
    { selection: "a.b", symbol: null },
    { selection: "two words", symbol: null },
    { selection: "", symbol: null },
    { selection: null, symbol: null },
  ])("selection $selection gives symbol $symbol", ({ selection, symbol }) => {
    expect(navigationSymbol(selection)).toBe(symbol);
  });

  it("carries path, language, text, workspace and position", () => {
    expect(buildCodeNavigationRequest({ path: "/w/a.c", languageId: "c" }, "int x;", "/w", { line: 3, column: 7 }, "x")).toEqual({
      path: "/w/a.c",
      languageId: "c",
      content: "int x;",
      workspacePath: "/w",
      symbol: "x",
      line: 3,
      column: 7,
    });
  });
});

describe("replies against the bridge", () => {
  let bridge: MemoryBridge;
  beforeEach(() => {
    bridge = installMemoryBridge();
  });
  afterEach(() => bridge.uninstall());

  const request = buildCodeNavigationRequest({ path: "/w/a.c", languageId: "c" }, "f();", "/w", { line: 1, column: 1 }, "f");
  const two = [
    { path: "/w/b.c", line: 4, column: 5, preview: "void f(void) {" },
    { path: "/w/c.c", line: 9, column: 1, preview: "f" },
  ];
  const cases: { kind: CodeNavigationKind; command: string; reply: unknown; key: string; count?: number; location: unknown }[] = [
    { kind: "definition", command: "lsp_goto_definition", reply: two, key: "editor.definitionResults", count: 2, location: { path: "/w/b.c", line: 4, column: 5 } },
    { kind: "definition", command: "lsp_goto_definition", reply: [], key: "editor.noDefinitionFound", location: null },
    { kind: "declaration", command: "lsp_goto_declaration", reply: [], key: "editor.noDeclarationFound", location: null },
    { kind: "references", command: "lsp_find_references", reply: two, key: "editor.referenceResults", count: 2, location: { path: "/w/b.c", line: 4, column: 5 } },
    { kind: "references", command: "lsp_find_references", reply: [], key: "editor.noReferencesFound", location: null },
    {
      kind: "definitionOrDeclaration",
      command: "lsp_goto_definition_or_declaration",
      reply: { targetKind: "declaration", locations: two.slice(1) },
      key: "editor.declarationResults",
      count: 1,
      location: { path: "/w/c.c", line: 9, column: 1 },
    },
    {
      kind: "definitionOrDeclaration",
      command: "lsp_goto_definition_or_declaration",
      reply: { targetKind: "definition", locations: [] },
      key: "editor.noDefinitionFound",
      location: null,
    },
    {
      kind: "definitionOrDeclaration",
      command: "lsp_goto_definition_or_declaration",
      reply: { targetKind: "declaration", locations: [] },
      key: "editor.noDeclarationFound",
      location: null,
    },
  ];
  it.each(cases)("$command with $reply.length results → $key", async ({ kind, command, reply, key, count, location }) => {
    bridge.handle(command, () => reply);
    const outcome = await runCodeNavigation(kind, request);
    expect(bridge.calls).toEqual([{ command, args: { request } }]);
    expect(outcome.location).toEqual(location);
    expect(outcome.status).toEqual(count === undefined ? { type: "translation", key } : { type: "translation", key, params: { count } });
  });

  it("passes a failure on", async () => {
    bridge.handle("lsp_goto_definition", () => {
      throw "clangd is not installed";
    });
    await expect(runCodeNavigation("definition", request)).rejects.toBe("clangd is not installed");
  });
});

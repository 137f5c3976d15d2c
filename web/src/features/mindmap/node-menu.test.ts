import { describe, expect, it } from "vitest";
import { nodeMenuEntries, type NodeMenuAction } from "./node-menu";
import { isWebLink } from "../../workbench/documents/model/mindmap/page-addresses";

const enabled = (state: Parameters<typeof nodeMenuEntries>[0]) =>
  nodeMenuEntries(state)
    .filter((entry) => !entry.disabled)
    .map((entry) => entry.action);

const all: NodeMenuAction[] = ["edit", "insertChild", "insertSibling", "insertParent", "moveUp", "moveDown", "focus", "link", "bidirectionalLink", "delete"];

describe("nodeMenuEntries", () => {
  const cases: [string, Parameters<typeof nodeMenuEntries>[0], NodeMenuAction[]][] = [
    ["a branch of an editable map", { readonly: false, isRoot: false, focusMode: false }, all],
    ["the root", { readonly: false, isRoot: true, focusMode: false }, ["edit", "insertChild", "link", "bidirectionalLink"]],
    ["the root in focus mode", { readonly: false, isRoot: true, focusMode: true }, ["edit", "insertChild", "focus", "link", "bidirectionalLink"]],
    ["a branch of a read-only map", { readonly: true, isRoot: false, focusMode: false }, ["focus"]],
    ["the root of a read-only map", { readonly: true, isRoot: true, focusMode: false }, []],
  ];
  it.each(cases)("%s", (_name, state, actions) => {
    expect(enabled(state)).toEqual(actions);
  });

  it("names focusing by the focus mode and marks deleting as dangerous", () => {
    const label = (focusMode: boolean) => nodeMenuEntries({ readonly: false, isRoot: false, focusMode }).find((entry) => entry.action === "focus")?.labelKey;
    expect([label(false), label(true)]).toEqual(["mindmap.context.focus", "mindmap.context.cancelFocus"]);
    expect(nodeMenuEntries({ readonly: false, isRoot: false, focusMode: false }).filter((entry) => entry.danger).map((entry) => entry.action)).toEqual(["delete"]);
  });
});

describe("isWebLink", () => {
  it.each([
    ["https://example.test/a", true],
    ["HTTP://example.test", true],
    ["  https://x.test", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["data:text/html,x", false],
    ["//example.test", false],
    ["", false],
  ])("%j → %s", (href, expected) => {
    expect(isWebLink(href)).toBe(expected);
  });
});

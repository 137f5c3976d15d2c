import { describe, expect, it } from "vitest";
import {
  activateTerminalTab,
  addTerminalTab,
  closeTerminalTab,
  initialTerminalTabs,
  newTerminalTabId,
  type TerminalTabsState,
} from "./tabs-model";

/** Tabs "a".."c" with sequences 1..3, `active` shown. */
const three = (active: string): TerminalTabsState => ({
  tabs: [
    { id: "a", sequence: 1 },
    { id: "b", sequence: 2 },
    { id: "c", sequence: 3 },
  ],
  activeTabId: active,
  nextSequence: 4,
});

describe("terminal tab ids", () => {
  it("carry the time and a page counter, distinct within one millisecond", () => {
    const first = newTerminalTabId(1700000000000);
    const second = newTerminalTabId(1700000000000);
    expect(first).toMatch(/^terminal-tab-1700000000000-\d+$/);
    expect(second).not.toBe(first);
    expect(Number(second.split("-").pop())).toBe(Number(first.split("-").pop()) + 1);
  });
});

describe("terminal tabs", () => {
  it("start with one active tab numbered 1 and count new ones from 2, past closed ones", () => {
    let state = initialTerminalTabs("one");
    expect(state).toEqual({ tabs: [{ id: "one", sequence: 1 }], activeTabId: "one", nextSequence: 2 });
    state = addTerminalTab(state, "two");
    state = addTerminalTab(state, "three");
    expect(state.tabs.map((tab) => tab.sequence)).toEqual([1, 2, 3]);
    expect(state.activeTabId).toBe("three");
    state = closeTerminalTab(state, "three");
    state = addTerminalTab(state, "four");
    expect(state.tabs).toEqual([
      { id: "one", sequence: 1 },
      { id: "two", sequence: 2 },
      { id: "four", sequence: 4 },
    ]);
  });

  it.each([
    ["the active middle tab hands over to the one at its position", three("b"), "b", ["a", "c"], "c"],
    ["the active last tab hands over to the new last", three("c"), "c", ["a", "b"], "b"],
    ["the active first tab hands over to the next", three("a"), "a", ["b", "c"], "b"],
    ["an inactive tab leaves the active one", three("a"), "c", ["a", "b"], "a"],
    ["an unknown id changes nothing", three("b"), "x", ["a", "b", "c"], "b"],
    ["the only tab leaves none", initialTerminalTabs("only"), "only", [], null],
  ] as const)("closing: %s", (_name, state, closed, ids, active) => {
    const next = closeTerminalTab(state, closed);
    expect(next.tabs.map((tab) => tab.id)).toEqual(ids);
    expect(next.activeTabId).toBe(active);
    expect(next.nextSequence).toBe(state.nextSequence);
  });

  it.each([
    ["another tab", "c", "c"],
    ["an unknown id", "x", "a"],
  ])("activating %s", (_name, id, active) => {
    expect(activateTerminalTab(three("a"), id).activeTabId).toBe(active);
  });
});

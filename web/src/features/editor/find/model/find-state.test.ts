import { describe, expect, it } from "vitest";
import { findBarStatus, isFindShortcut, queryFromSelection, stepMatchIndex } from "./find-state";

describe("find bar state", () => {
  it.each([
    { active: -1, count: 3, direction: 1, next: 0 },
    { active: -1, count: 3, direction: -1, next: 2 },
    { active: 2, count: 3, direction: 1, next: 0 },
    { active: 0, count: 3, direction: -1, next: 2 },
    { active: 1, count: 3, direction: 1, next: 2 },
    { active: 5, count: 2, direction: 1, next: 0 },
    { active: -1, count: 0, direction: 1, next: -1 },
  ] as const)("steps from $active of $count by $direction to $next", ({ active, count, direction, next }) => {
    expect(stepMatchIndex(active, count, direction)).toBe(next);
  });

  it.each([
    { state: { query: "", matchCount: 0, active: -1, replacedCount: null }, key: "editor.searchCurrentFile", params: undefined },
    { state: { query: "a", matchCount: 4, active: -1, replacedCount: null }, key: "editor.matchCount", params: { count: 4 } },
    { state: { query: "a", matchCount: 4, active: 1, replacedCount: null }, key: "editor.matchPosition", params: { current: 2, count: 4 } },
    { state: { query: "a", matchCount: 0, active: -1, replacedCount: 3 }, key: "editor.replacedCount", params: { count: 3 } },
  ])("reads $key", ({ state, key, params }) => {
    expect(findBarStatus(state)).toEqual(params ? { type: "translation", key, params } : { type: "translation", key });
  });

  const selection = (text: string, truncated = false) => ({
    path: "/w/a",
    text,
    startOffset: 0,
    endOffset: text.length,
    startLine: 1,
    startColumn: 1,
    endLine: 1,
    endColumn: 1,
    truncated,
    originalLength: text.length,
  });

  it.each([
    { selection: selection("word"), query: "word" },
    { selection: selection("two\nlines"), query: null },
    { selection: selection("cut", true), query: null },
    { selection: selection(""), query: null },
    { selection: null, query: null },
  ])("takes $query from the selection", ({ selection: context, query }) => {
    expect(queryFromSelection(context)).toBe(query);
  });

  it.each([
    { event: { key: "f", ctrlKey: true, metaKey: false, altKey: false, shiftKey: false }, opens: true },
    { event: { key: "G", ctrlKey: false, metaKey: true, altKey: false, shiftKey: false }, opens: true },
    { event: { key: "F", ctrlKey: true, metaKey: false, altKey: false, shiftKey: true }, opens: false },
    { event: { key: "f", ctrlKey: true, metaKey: false, altKey: true, shiftKey: false }, opens: false },
    { event: { key: "f", ctrlKey: false, metaKey: false, altKey: false, shiftKey: false }, opens: false },
  ])("Ctrl/Cmd+$event.key opens: $opens", ({ event, opens }) => {
    expect(isFindShortcut(event)).toBe(opens);
  });
});

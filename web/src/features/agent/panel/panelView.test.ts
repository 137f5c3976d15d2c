import { afterEach, describe, expect, it } from "vitest";
import { autoScrollAfterScroll, isMessageListAtBottom, clampMessageInputHeight } from "./autoScroll";
import {
  AI_INPUT_HISTORY_BY_WORKSPACE_KEY,
  appendAiInputHistoryEntry,
  browseAiInputHistory,
  caretOnEdgeLine,
  normalizeAiInputHistory,
  readAiInputHistory,
  saveAiInputHistory,
  type InputHistoryBrowsing,
} from "./inputHistory";
import { filterModelMenuOptions, modelMenuTextUnits, modelMenuWidth } from "./modelMenu";

describe("model menu width", () => {
  const option = (label: string, thinkingLevel = "", providerName = "P") => ({ label, thinkingLevel, providerName });
  it.each([
    // The search placeholder alone: 13 units gives ceil(148 + 96.2) = 245, clamped up.
    ["the lower clamp", [], "Search models", "Add model", 340],
    // 30 + 4 + 3 = 37 units: ceil(148 + 273.8) = 422.
    ["an ASCII label with a thinking level", [option("a".repeat(30), "high")], "Search", "Add", 422],
    // 25 CJK characters = 40 units, plus 3: ceil(148 + 318.2) = 467.
    ["a CJK label", [option("模".repeat(25))], "搜索", "添加", 467],
    // A provider name of 50 units: ceil(148 + 370) = 518.
    ["a long provider name", [option("m", "", "p".repeat(50))], "s", "a", 518],
    // The add entry counts 2 more: 45 + 2 = 47 units gives ceil(495.8) = 496.
    ["the add entry", [], "s", "a".repeat(45), 496],
    ["the upper clamp", [option("é".repeat(20) + "長".repeat(60))], "s", "a", 720],
  ])("%s", (_name, options, search, add, expected) => {
    expect(modelMenuWidth(options, search, add)).toBe(expected);
  });
  it("counts characters above U+00FF as 1.6", () => {
    expect(modelMenuTextUnits("aé長😀")).toBeCloseTo(1 + 1 + 1.6 + 1.6);
  });
  it("filters on provider, display and API names", () => {
    const options = [
      { providerId: "p", modelId: "1", providerName: "Local", label: "Fast", thinkingLevel: "", searchText: "local fast gpt-x" },
      { providerId: "p", modelId: "2", providerName: "Remote", label: "Deep", thinkingLevel: "", searchText: "remote deep deep-1" },
    ];
    expect(filterModelMenuOptions(options, " GPT").map((item) => item.modelId)).toEqual(["1"]);
    expect(filterModelMenuOptions(options, "")).toHaveLength(2);
    expect(filterModelMenuOptions(options, "nothing")).toEqual([]);
  });
});

describe("auto-scroll", () => {
  it.each([
    [1000, 400, 600, true],
    [1000, 400, 598, true],
    [1000, 400, 597, false],
    [300, 400, 0, true],
  ])("height %d client %d top %d", (scrollHeight, clientHeight, scrollTop, expected) => {
    expect(isMessageListAtBottom({ scrollHeight, clientHeight, scrollTop })).toBe(expected);
  });
  // A list 1000 high in a view of 400: the bottom is at 600.
  it.each([
    ["at the bottom, after the user's scroll", 600, null, false, true],
    ["2 px above the bottom", 598, 500, false, true],
    ["3 px above the bottom, moved by the user", 597, null, true, false],
    ["where the panel's own scroll left a list that grew since", 500, 500, true, true],
    ["where the panel's own scroll left it, with the flag off", 500, 500, false, false],
    ["elsewhere than the panel's own scroll", 450, 500, true, false],
  ])("a scroll %s", (_label, scrollTop, own, flag, expected) => {
    expect(autoScrollAfterScroll({ scrollHeight: 1000, clientHeight: 400, scrollTop }, own, flag)).toBe(expected);
  });
  it.each([
    [20, 76],
    [100.4, 100],
    [900, 180],
  ])("message box height %d is %d", (height, expected) => {
    expect(clampMessageInputHeight(height)).toBe(expected);
  });
});

describe("input history", () => {
  afterEach(() => window.localStorage.clear());

  it.each([
    ["trims, drops blanks and repeats", [" a ", "a", "", 3, "b", "a"], ["a", "b", "a"]],
    ["keeps the last 10", Array.from({ length: 12 }, (_, i) => `t${i}`), Array.from({ length: 10 }, (_, i) => `t${i + 2}`)],
    ["reads a non-list as empty", "a", []],
  ])("normalises: %s", (_name, input, expected) => {
    expect(normalizeAiInputHistory(input)).toEqual(expected);
  });

  it("appends without a repeat and keeps the last 10", () => {
    const ten = Array.from({ length: 10 }, (_, i) => `t${i}`);
    expect(appendAiInputHistoryEntry(["a"], " a ")).toEqual(["a"]);
    expect(appendAiInputHistoryEntry(["a"], "  ")).toEqual(["a"]);
    expect(appendAiInputHistoryEntry(ten, "new")).toEqual([...ten.slice(1), "new"]);
  });

  it("stores per workspace and refuses unreadable values", () => {
    saveAiInputHistory("ws-a", ["x", "y"], 9);
    saveAiInputHistory("ws-b", ["z"], 10);
    expect(readAiInputHistory("ws-a")).toEqual(["x", "y"]);
    expect(JSON.parse(window.localStorage.getItem(AI_INPUT_HISTORY_BY_WORKSPACE_KEY) ?? "")).toEqual({
      version: 1,
      workspaces: { "ws-a": { history: ["x", "y"], updatedAt: 9 }, "ws-b": { history: ["z"], updatedAt: 10 } },
    });
    for (const stored of ["{", JSON.stringify({ version: 2, workspaces: { "ws-a": { history: ["x"] } } }), JSON.stringify({ version: 1, workspaces: [] })]) {
      window.localStorage.setItem(AI_INPUT_HISTORY_BY_WORKSPACE_KEY, stored);
      expect(readAiInputHistory("ws-a")).toEqual([]);
    }
    window.localStorage.setItem(AI_INPUT_HISTORY_BY_WORKSPACE_KEY, JSON.stringify({ version: 1, workspaces: { " ": { history: ["x"] }, "ws-a": 3, "ws-c": { history: ["q", "q"] } } }));
    expect(readAiInputHistory("ws-a")).toEqual([]);
    expect(readAiInputHistory("ws-c")).toEqual(["q"]);
  });

  it("browses up to the oldest and back down to the draft", () => {
    const history = ["one", "two", "three"];
    let browsing: InputHistoryBrowsing = null;
    const shown: string[] = [];
    const press = (direction: "up" | "down", current: string) => {
      const step = browseAiInputHistory(history, browsing, current, direction);
      if (!step) return null;
      browsing = step.browsing;
      shown.push(step.text);
      return step.text;
    };
    expect(press("down", "draft")).toBeNull();
    for (let i = 0; i < 4; i += 1) press("up", "draft");
    for (let i = 0; i < 3; i += 1) press("down", "ignored");
    expect(shown).toEqual(["three", "two", "one", "one", "two", "three", "draft"]);
    expect(browsing).toBeNull();
    expect(browseAiInputHistory([], null, "x", "up")).toBeNull();
  });

  it.each([
    ["line 1\nline 2", 9, "up", false],
    ["line 1\nline 2", 3, "up", true],
    ["line 1\nline 2", 3, "down", false],
    ["line 1\nline 2", 9, "down", true],
    ["", 0, "up", true],
  ] as const)("caret in %j at %d going %s acts: %s", (text, caret, direction, expected) => {
    expect(caretOnEdgeLine(text, caret, direction)).toBe(expected);
  });
});

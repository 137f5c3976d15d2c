import { describe, expect, it } from "vitest";
import type { AgentContextReference, AiContextPayload, AiConversationHistoryMessage } from "../../../../platform/bridge/records";
import {
  compactConversationHistoryForBudget,
  compactInputContextForBudget,
  estimateInputContextTokens,
  fitRequestToContextBudget,
} from "./compact";
import {
  contextTokenLimitForModel,
  contextTokenProgressDegrees,
  contextTokenStatsForModelLimit,
  contextTokenStatsForSessionUpdate,
  estimateTextTokens,
  formatContextUsagePercent,
  formatTokenCount,
  requestInputTokenStatsForDisplay,
  tokenStats,
  truncateText,
} from "./tokens";

const payload = (extra: Partial<AiContextPayload> = {}): AiContextPayload => ({
  workspacePath: null,
  currentFile: null,
  selection: null,
  openTabs: [],
  searchResults: [],
  references: [],
  ...extra,
});
const words = (count: number) => Array.from({ length: count }, () => "word").join(" ");
const message = (tokens: number, role: "user" | "assistant" = "user"): AiConversationHistoryMessage => ({ role, content: words(tokens) });
const ref = (id: string, text?: string, kind: AgentContextReference["kind"] = "selection"): AgentContextReference => ({
  id,
  kind,
  label: "l",
  path: "p",
  ...(text === undefined ? {} : { text }),
});

describe("estimates", () => {
  it.each([
    ["hello world", 4],
    ["你好", 2],
    ["a.b", 3],
    ["", 0],
    [" \t ", 0],
  ])("%j estimates %d", (text, tokens) => {
    expect(estimateTextTokens(text)).toBe(tokens);
  });

  it.each([
    [{ contextTokenLimit: 200000.7 }, 200000],
    [{ contextTokenLimit: 0 }, 128000],
    [{ contextTokenLimit: -5 }, 128000],
    [{ contextTokenLimit: 0.5 }, 128000],
    [{}, 128000],
    [null, 128000],
  ])("window of %j is %d", (model, limit) => {
    expect(contextTokenLimitForModel(model)).toBe(limit);
  });

  it("a request counts its message, images, references and recovery", () => {
    const context = payload({
      workspacePath: "/w",
      references: [ref("f", undefined, "file"), ref("d", undefined, "directory")],
      runtimeRecovery: { a: 1 },
      slashCommands: [{ id: "x", domain: "internal", name: "n", label: "l", description: "", prompt: words(50) }],
    });
    const images = [{ id: "i", name: "", mimeType: "image/png", dataUrl: "data:" }];
    // "file l p" 3 + 3000, "directory l p" 5 + 1200, "/w" 2, {"a":1} 7; slash commands are not counted.
    expect(estimateInputContextTokens("hello world", images, context)).toBe(4 + 512 + 3003 + 1205 + 2 + 7);
  });
});

describe("statistics", () => {
  it.each([
    [950, "0.9K"],
    [40, "0.0K"],
    [999, "0.9K"],
    [1000, "1K"],
    [12345, "12.3K"],
    [128000, "128K"],
    [-3, "0.0K"],
  ])("%d tokens show as %s", (tokens, text) => {
    expect(formatTokenCount(tokens)).toBe(text);
  });

  it.each([
    [0.003, 10, "0%"],
    [1.4, 360, "140%"],
    [0.5, 180, "50%"],
  ])("usage %d draws %d degrees and shows %s", (ratio, degrees, percent) => {
    expect(contextTokenProgressDegrees(ratio)).toBe(degrees);
    expect(formatContextUsagePercent(ratio)).toBe(percent);
  });

  it("the auto-compact flag starts at exactly 90%", () => {
    expect(tokenStats(900, 1000).shouldAutoCompact).toBe(true);
    expect(tokenStats(899, 1000).shouldAutoCompact).toBe(false);
    expect(tokenStats(5, 0).usageRatio).toBe(0);
  });

  it("an actual count replaces; an estimate never lowers", () => {
    const stored = tokenStats(5000, 10000);
    expect(contextTokenStatsForSessionUpdate(stored, tokenStats(100, 10000), "actual").usedTokens).toBe(100);
    expect(contextTokenStatsForSessionUpdate(stored, tokenStats(100, 20000), "estimate")).toEqual(tokenStats(5000, 20000));
    expect(contextTokenStatsForSessionUpdate(stored, tokenStats(7000, 10000), "estimate").usedTokens).toBe(7000);
    expect(contextTokenStatsForSessionUpdate(null, tokenStats(1, 10), "estimate").usedTokens).toBe(1);
  });

  it("re-basing and the backend's figure", () => {
    expect(contextTokenStatsForModelLimit(null, 10)).toBeNull();
    const same = tokenStats(1, 10);
    expect(contextTokenStatsForModelLimit(same, 10)).toBe(same);
    expect(contextTokenStatsForModelLimit(tokenStats(2.6, 10), 100)).toEqual(tokenStats(3, 100));
    expect(requestInputTokenStatsForDisplay({ usedTokens: Number.NaN }, 10).usedTokens).toBe(0);
    expect(requestInputTokenStatsForDisplay({ usedTokens: 7.4 }, 10).usedTokens).toBe(7);
  });

  it.each([
    ["abc", 3, "abc"],
    ["abcd", 3, "abc"],
    ["abcdef", 5, "ab..."],
    ["😀😀😀😀😀😀", 5, "😀😀..."],
  ])("cutting %j to %d", (text, limit, cut) => {
    expect(truncateText(text, limit)).toBe(cut);
  });
});

describe("shrinking", () => {
  it("a reference alone over the target survives the first steps and is dropped last", () => {
    const big = ref("r1", words(2000));
    const result = compactInputContextForBudget("", [], payload({ references: [big] }), 1000);
    expect(result.references).toEqual([]);
  });

  it("references are dropped from the end until the request fits", () => {
    const refs = [ref("r1", words(100)), ref("r2", words(400)), ref("r3", words(400))];
    const result = compactInputContextForBudget("", [], payload({ references: refs }), 1000);
    expect(result.references.map((r) => r.id)).toEqual(["r1", "r2"]);
  });

  it("the first step cuts texts, keeps counts and selected slash commands", () => {
    const slash = [{ id: "x", domain: "internal" as const, name: "n", label: "l", description: "", prompt: "p" }];
    const result = compactInputContextForBudget(
      "",
      [],
      payload({
        slashCommands: slash,
        selection: { path: "a", text: "x".repeat(7000), startLine: 1, startColumn: 1, endLine: 1, endColumn: 7001, originalLength: 9000 },
        references: [ref("r", "y ".repeat(2500))],
        openTabs: Array.from({ length: 10 }, (_, i) => ({ path: `/t${i}`, name: `t${i}`, languageName: "", dirty: false })),
        searchResults: Array.from({ length: 7 }, (_, i) => ({ path: "/s", line: i, column: 1, preview: "z".repeat(200) })),
      }),
      1_000_000,
    );
    expect(result.slashCommands).toBe(slash);
    expect(result.selection).toMatchObject({ truncated: true, originalLength: 9000 });
    expect(Array.from(result.selection!.text)).toHaveLength(6000);
    expect(result.references[0]).toMatchObject({ truncated: true, originalLength: 5000 });
    expect(result.openTabs).toHaveLength(8);
    expect(result.searchResults.map((hit) => hit.preview.length)).toEqual([160, 160, 160, 160, 160]);
  });

  it.each([
    ["within budget, all kept", [message(10), message(10)], 100, 2],
    ["one long message is kept whole", [message(5000)], 1024, 1],
    ["first 500 then 300 each: first and newest", [message(500), message(300), message(300), message(300)], 1024, 2],
    ["stops at the first that does not fit", [message(100), message(50), message(900), message(50)], 300, 2],
    ["empty stays empty", [], 10, 0],
  ])("history: %s", (_label, history, budget, kept) => {
    const result = compactConversationHistoryForBudget(history, budget);
    expect(result).toHaveLength(kept);
    if (kept > 0) expect(result[0]).toBe(history[0]);
    if (kept > 1) expect(result[result.length - 1]).toBe(history[history.length - 1]);
  });

  it("the send path shrinks the payload and the history and reports both", () => {
    const result = fitRequestToContextBudget({
      message: words(100),
      images: [],
      context: payload({ references: [ref("r", words(3000))] }),
      history: [message(500), message(300), message(300), message(300)],
      limit: 1000,
      sessionStats: tokenStats(1900, 1000),
    });
    expect(result.context.references).toEqual([]);
    expect(result.history).toHaveLength(2);
    expect(result.statuses.map((s) => s.key)).toEqual(["status.aiContextCompressed", "status.aiContextCompressed"]);
    expect(result.statuses[0].params).toEqual({ used: "0.1K", total: "1K", percent: "10%" });
    expect(result.statuses[1].params.used).toBe("0.9K");
    expect(result.stats).toEqual(tokenStats(1900, 1000));
  });

  it("a request below the threshold is left as it is", () => {
    const context = payload({ references: [ref("r", words(10))] });
    const result = fitRequestToContextBudget({ message: "hi", images: [], context, history: [], limit: 1000 });
    expect(result.context).toBe(context);
    expect(result.statuses).toEqual([]);
  });
});

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { convertSnapshot, renderCatalogModule } from "../../../../../../tools/model-catalog/convert.mjs";
import { findExactModelCatalogEntry, MODEL_CATALOG_ENTRIES, modelCatalogFullId, searchModelCatalog } from ".";
import { catalogFieldScore, catalogQueryTokens, formatCatalogEntryMeta, formatCatalogTokenCount, searchModelCatalogEntries } from "./search";
import type { ModelCatalogEntry } from "./types";

const tools = resolve(__dirname, "../../../../../../tools/model-catalog");
const entry = (providerId: string, id: string, change: Partial<ModelCatalogEntry> = {}): ModelCatalogEntry => ({
  providerId,
  providerName: providerId,
  id,
  name: "",
  family: "",
  context: null,
  output: null,
  reasoning: false,
  reasoningEfforts: [],
  toolCall: false,
  attachment: false,
  inputModalities: [],
  ...change,
});

describe("catalogue search", () => {
  it.each([
    ["  GPT 4o ", ["gpt", "4o"]],
    ["claude_3:5", ["claude-3-5"]],
    ["a__b::c", ["a-b-c"]],
    ["Qwen/Qwen3 (32B)!", ["qwen/qwen3", "32b"]],
    ["!!!", []],
    ["", []],
  ])("normalises %j into %j", (query, tokens) => {
    expect(catalogQueryTokens(query)).toEqual(tokens);
  });

  it.each([
    ["gpt-4o", "gpt-4o", 120, 160],
    ["gpt", "gpt-4o", 120, 145],
    ["4o", "gpt-4o", 120, 135],
    ["4o", "openai/gpt 4o", 80, 95],
    ["pt-4", "gpt-4o", 120, 120],
    ["g4o", "gpt-4o", 120, 40],
    ["xyz", "gpt-4o", 120, 0],
    ["gpt", "", 120, 0],
    ["claude", "claude", 110, 150],
  ])("token %j on %j with weight %i scores %i", (token, field, weight, score) => {
    expect(catalogFieldScore(token, field, weight)).toBe(score);
  });

  it("takes the best field per token, adds the ranking and needs every token", () => {
    const list = [
      entry("openai", "gpt-4o", { name: "GPT-4o" }),
      entry("someone", "gpt-4o"),
      entry("someone", "gpt-4.1", { name: "GPT 4.1" }),
    ];
    // The id and the name both equal "gpt-4o" once normalised: 160 is the best.
    const scored = searchModelCatalogEntries(list, "gpt-4o", 10);
    expect(scored.map((e) => `${e.providerId}/${e.id}`)).toEqual(["openai/gpt-4o", "someone/gpt-4o"]);
    // "gpt 4o" needs both tokens: "gpt-4.1" has no "4o" in any field, not even in order.
    expect(searchModelCatalogEntries(list, "gpt 4o", 10).map((e) => e.id)).toEqual(["gpt-4o", "gpt-4o"]);
    expect(searchModelCatalogEntries(list, "gpt", 0)).toEqual([]);
  });

  it("orders equal scores by id and provider in English collation", () => {
    const list = [entry("b", "Model-a"), entry("a", "model-b"), entry("a", "model-a")];
    expect(searchModelCatalogEntries(list, "model", 10).map(modelCatalogFullId)).toEqual(["a/model-a", "b/Model-a", "a/model-b"]);
    expect(searchModelCatalogEntries(list, "model", 2).map(modelCatalogFullId)).toEqual(["a/model-a", "b/Model-a"]);
  });

  it("searches the built-in catalogue with the ranking", () => {
    expect(searchModelCatalog("claude_3:5", 3).map(modelCatalogFullId)).toEqual([
      "anthropic/claude-3-5-haiku-20241022",
      "anthropic/claude-3-5-sonnet-20241022",
    ]);
    expect(searchModelCatalog("gpt", 1).map(modelCatalogFullId)).toEqual(["openai-codex/gpt-5.6-sol"]);
    expect(searchModelCatalog("gpt 4o").map(modelCatalogFullId)).toEqual(["openai/gpt-4o", "openai/gpt-4o-mini", "openrouter/openai/gpt-4o"]);
    expect(searchModelCatalog("o").length).toBe(12);
  });

  it("finds an exact id at the best-ranked provider", () => {
    expect(findExactModelCatalogEntry(" deepseek-chat ")?.providerId).toBe("deepseek");
    expect(findExactModelCatalogEntry("gpt-4o")?.providerId).toBe("openai");
    expect(findExactModelCatalogEntry("GPT-4o")).toBeUndefined();
    expect(findExactModelCatalogEntry("  ")).toBeUndefined();
  });

  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1K"],
    [1499, "1K"],
    [1500, "2K"],
    [128000, "128K"],
    [1_000_000, "1M"],
    [1_048_576, "1M"],
    [1_250_000, "1.3M"],
    [2_000_000, "2M"],
  ])("formatCatalogTokenCount(%i) is %s", (count, text) => {
    expect(formatCatalogTokenCount(count)).toBe(text);
  });

  it("describes a record in one meta line", () => {
    const t = (key: string, params?: Record<string, unknown>) => (params ? `${key}(${params.count})` : key);
    expect(formatCatalogEntryMeta(entry("p", "x", { context: 128000, output: 4096, reasoning: true, inputModalities: ["image"] }), t)).toBe(
      "settings.model.catalogContext(128K) / settings.model.catalogOutput(4K) / settings.model.catalogReasoning / settings.model.catalogImages",
    );
    expect(formatCatalogEntryMeta(entry("p", "x"), t)).toBe("settings.model.catalogContextUnknown / settings.model.catalogNoReasoning");
  });
});

describe("catalogue fixture and converter", () => {
  it("converts the small snapshot into the expected module", () => {
    const snapshot = JSON.parse(readFileSync(resolve(tools, "fixture/small-input.json"), "utf8"));
    expect(renderCatalogModule(convertSnapshot(snapshot))).toBe(readFileSync(resolve(tools, "fixture/small-expected.ts"), "utf8"));
  });

  it("refuses a snapshot that is not keyed by provider", () => {
    expect(() => convertSnapshot([])).toThrow("keyed by provider id");
    expect(() => convertSnapshot({ p: { name: "P" } })).toThrow("provider p has no models object");
  });

  it("ships the module made from the fixture snapshot", () => {
    const snapshot = JSON.parse(readFileSync(resolve(tools, "fixture/snapshot.json"), "utf8"));
    expect(convertSnapshot(snapshot)).toEqual(MODEL_CATALOG_ENTRIES);
  });

  it("holds the cases the interface must handle", () => {
    expect(MODEL_CATALOG_ENTRIES.slice(0, 4).map((e) => e.providerId)).toEqual(Array(4).fill("openai-codex"));
    expect(MODEL_CATALOG_ENTRIES.filter((e) => e.providerId === "openai-codex")).toHaveLength(4);
    expect(MODEL_CATALOG_ENTRIES.some((e) => e.context === null)).toBe(true);
    expect(MODEL_CATALOG_ENTRIES.some((e) => e.reasoningEfforts.includes("none"))).toBe(true);
    expect(MODEL_CATALOG_ENTRIES.some((e) => e.reasoningEfforts.includes("default"))).toBe(true);
    expect(MODEL_CATALOG_ENTRIES.some((e) => !e.attachment && e.inputModalities.includes("image"))).toBe(true);
    expect(MODEL_CATALOG_ENTRIES.some((e) => e.providerId === "zhipuai")).toBe(true);
    expect(new Set(MODEL_CATALOG_ENTRIES.map(modelCatalogFullId)).size).toBe(MODEL_CATALOG_ENTRIES.length);
  });
});

import { describe, expect, it } from "vitest";
import type { ModelCatalogEntry } from "./catalog/types";
import {
  AI_REASONING_EFFORTS,
  type AiSettings,
  createAiConfiguredModel,
  createAiConfiguredModelFromCatalog,
  createAiConfiguredProvider,
  DEFAULT_AI_API_KEY,
  defaultModelsConfigContents,
  getSelectedAiModel,
  getSelectedAiProvider,
  modelsConfigContentsFromSettings,
  normalizeAiSettings,
  normalizeModelsConfigResponse,
  parseAiModelsConfigContents,
  providerNeedsAttention,
  readInitialAiSettings,
  readNumberValue,
  readTokenCount,
  subagentPreferredAiSettings,
  syncSelectedAiSettings,
  withAiReasoningEffort,
  withSelectedAiModel,
  withSubagentPreferredAiModel,
  withWebSearchBrokerAccess,
  withWebSearchBrokerBaseUrl,
} from "./model";

const file = (value: unknown) => JSON.stringify(value);
const provider = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  baseUrl: `https://${id}.example/v1`,
  models: [{ id: `${id}-m`, apiModel: `${id}-api` }],
  ...extra,
});

/** The invariant every operation keeps. */
function invariantBreaks(settings: AiSettings): string[] {
  const problems: string[] = [];
  if (settings.providers.length === 0) problems.push("no provider");
  const selected = settings.providers.find((p) => p.id === settings.selectedProviderId);
  const model = selected?.models.find((m) => m.id === settings.selectedModelId);
  if (!selected || !model) return [...problems, "selection names nothing"];
  if (settings.baseUrl !== selected.baseUrl) problems.push("baseUrl");
  if (settings.apiKey !== selected.auth) problems.push("apiKey");
  if (settings.model !== model.apiModel) problems.push("model");
  if (new Set(settings.providers.map((p) => p.id)).size !== settings.providers.length) problems.push("provider ids");
  let marked = 0;
  for (const p of settings.providers) {
    if (p.models.length === 0) problems.push(`provider ${p.id} has no model`);
    if (new Set(p.models.map((m) => m.id)).size !== p.models.length) problems.push(`model ids of ${p.id}`);
    for (const m of p.models) {
      if (m.subagentPreferred) marked++;
      if (m.reasoningOptions.length === 0 || !m.reasoningOptions.includes(m.thinkingLevel)) problems.push(`level of ${m.id}`);
      for (const n of [m.contextTokenLimit, m.contextTokenLimitForMaxMode, m.maxOutputTokens]) {
        if (!(Number.isFinite(n) && n >= 0)) problems.push(`number of ${m.id}`);
      }
    }
  }
  if (marked > 1) problems.push("two subagent models");
  return problems;
}

describe("reading providers.json", () => {
  it("reads {} as the flat form of older files", () => {
    const settings = parseAiModelsConfigContents("{}");
    expect(settings.providers).toHaveLength(1);
    expect(settings.providers[0]).toMatchObject({ id: "provider-default", name: "Default", baseUrl: "http://127.0.0.1:11434/v1" });
    expect(settings).toMatchObject({ mode: "default", model: "glm-5.2", reasoningEffort: "medium" });
    expect(invariantBreaks(settings)).toEqual([]);
  });

  it.each([
    ["", "providers.json cannot be empty"],
    [" \n\t", "providers.json cannot be empty"],
    ["[]", "providers.json must contain a JSON object"],
    ['"text"', "providers.json must contain a JSON object"],
    ["null", "providers.json must contain a JSON object"],
    [file({ providers: {} }), "providers.json field `providers` must be an array"],
    [file({ providers: [1] }), "providers.json field `providers` must contain objects"],
    [file({ providers: [{ models: [null] }] }), "providers.json field `models` must contain objects"],
    [file({ mode: 1 }), "providers.json field `mode` must be a string"],
    [file({ mode: "User_Key" }), "providers.json field `mode` is invalid"],
    [file({ baseUrl: false }), "providers.json field `baseUrl` must be a string"],
    [file({ apiKey: [] }), "providers.json field `apiKey` must be a string"],
    [file({ model: {} }), "providers.json field `model` must be a string"],
    [file({ reasoningEffort: "turbo" }), "providers.json field `reasoningEffort` is invalid"],
    [file({ reasoningEffort: 3 }), "providers.json field `reasoningEffort` must be a string"],
    [file({ fileAccessMode: 3 }), "providers.json field `fileAccessMode` must be a string"],
    // The provider form still checks the mode.
    [file({ mode: "x", providers: [provider("a")] }), "providers.json field `mode` is invalid"],
  ])("%s fails with %j", (text, message) => {
    expect(() => parseAiModelsConfigContents(text)).toThrow(message);
  });

  it("fails on a syntax error with the parser's message", () => {
    // The words differ between engines: only that an error shows is fixed.
    expect(() => parseAiModelsConfigContents("{")).toThrow(Error);
  });

  it("replaces a wrong effort silently in the provider form", () => {
    const settings = parseAiModelsConfigContents(
      file({ reasoningEffort: "turbo", providers: [{ id: "a", models: [{ id: "m", thinkingLevel: "low" }] }] }),
    );
    expect(settings.reasoningEffort).toBe("low");
    expect(parseAiModelsConfigContents(file({ reasoningEffort: 7, providers: [provider("a")] })).reasoningEffort).toBe("medium");
  });

  it("takes the top-level key only for the selected provider without a key", () => {
    const text = file({
      apiKey: "top",
      selectedProviderId: "b",
      providers: [provider("a"), provider("b"), provider("c", { auth: "own" })],
    });
    const settings = parseAiModelsConfigContents(text);
    expect(settings.providers.map((p) => p.auth)).toEqual(["", "top", "own"]);
    expect(settings.apiKey).toBe("top");
    // The caller's fallback stands in for a missing top-level key, after the selection.
    const fallback = parseAiModelsConfigContents(file({ selectedProviderId: "a", providers: [provider("a"), provider("b")] }), "fb");
    expect(fallback.providers.map((p) => p.auth)).toEqual(["fb", ""]);
    expect(fallback.mode).toBe("user_key");
  });

  it("takes the top-level address and model name only for the selected entries that have none", () => {
    const text = file({
      baseUrl: "https://top.example/v1",
      model: "top-model",
      selectedProviderId: "b",
      selectedModelId: "m2",
      providers: [
        { id: "a", models: [{ id: "m1" }] },
        { id: "b", baseUrl: " ", models: [{ id: "m1" }, { id: "m2", displayName: "Shown" }, { id: "m3" }] },
        { id: "c", baseUrl: "https://own.example/v1", models: [{ id: "m1", apiModel: "own-model" }] },
      ],
    });
    const settings = parseAiModelsConfigContents(text);
    expect(settings.providers.map((p) => p.baseUrl)).toEqual(["", "https://top.example/v1", "https://own.example/v1"]);
    expect(settings.providers[1].models.map((m) => [m.apiModel, m.displayName])).toEqual([
      ["deepseek-v4-pro", "deepseek-v4-pro"],
      ["top-model", "Shown"],
      ["deepseek-v4-pro", "deepseek-v4-pro"],
    ]);
    expect(settings).toMatchObject({ baseUrl: "https://top.example/v1", model: "top-model" });
    expect(invariantBreaks(settings)).toEqual([]);
    // The selected entries' own values win.
    const own = parseAiModelsConfigContents(text.replace('"selectedProviderId":"b"', '"selectedProviderId":"c"'));
    expect(own).toMatchObject({ baseUrl: "https://own.example/v1", model: "own-model" });
  });

  it("prefers auth to apiKey and reads the older keys", () => {
    const settings = parseAiModelsConfigContents(
      file({
        providers: [
          {
            id: "a",
            auth: "first",
            apiKey: "second",
            models: { model: "older-name", "cmd+k": false, fast: true, reasoningOptions: ["low", "high"] },
          },
        ],
      }),
    );
    expect(settings.providers[0].auth).toBe("first");
    expect(settings.providers[0].models[0]).toMatchObject({
      id: "model-1-1",
      apiModel: "older-name",
      displayName: "older-name",
      supportsCmdK: false,
      supportsFastApply: true,
      reasoningOptions: ["low", "high"],
      thinkingLevel: "low",
    });
    expect(parseAiModelsConfigContents(file({ providers: [{ apiKey: "k" }] })).providers[0].auth).toBe("k");
  });

  it("renames repeated ids and keeps one subagent mark", () => {
    const settings = parseAiModelsConfigContents(
      file({
        providers: [
          { id: "a", models: [{ id: "m", subagentPreferred: true }, { id: "m", subagentPreferred: true }] },
          { id: "a", models: [{ id: "x", subagentPreferred: true }] },
        ],
      }),
    );
    expect(settings.providers.map((p) => p.id)).toEqual(["a", "a-2"]);
    expect(settings.providers[0].models.map((m) => m.id)).toEqual(["m", "m-2"]);
    expect(settings.providers.flatMap((p) => p.models.map((m) => m.subagentPreferred))).toEqual([true, false, false]);
  });

  it("keeps ids unique when a renamed id is taken already", () => {
    const settings = parseAiModelsConfigContents(file({ providers: [{ id: "a-3" }, { id: "a" }, { id: "a" }] }));
    expect(settings.providers.map((p) => p.id)).toEqual(["a-3", "a", "a-3-3"]);
  });

  it("keeps the allowed reasoning options and coerces the level", () => {
    const settings = parseAiModelsConfigContents(
      file({ providers: [{ id: "a", models: [{ id: "m", thinkingLevel: "low", parameters: { reasoning: ["high", "bogus"] } }] }] }),
    );
    expect(settings.providers[0].models[0]).toMatchObject({ reasoningOptions: ["high"], thinkingLevel: "high" });
  });

  it.each([
    ["parameters without reasoning", { parameters: {} }, [...AI_REASONING_EFFORTS]],
    ["parameters as a list", { parameters: ["low"], reasoningOptions: ["max"] }, ["max"]],
    ["nothing allowed", { parameters: { reasoning: ["none"] } }, [...AI_REASONING_EFFORTS]],
  ])("reasoning options from %s", (_name, model, expected) => {
    const settings = parseAiModelsConfigContents(file({ providers: [{ id: "a", models: [{ id: "m", ...model }] }] }));
    expect(settings.providers[0].models[0].reasoningOptions).toEqual(expected);
  });

  it.each([
    [42, 42],
    ["0x10", 16],
    [" 12 ", 12],
    ["", 7],
    ["  ", 7],
    [-1, 7],
    ["-1", 7],
    [Infinity, 7],
    ["1e999", 7],
    [null, 7],
    [true, 7],
    [0, 0],
  ])("readNumberValue(%j) is %j", (value, expected) => {
    expect(readNumberValue(value, 7)).toBe(expected);
  });

  it("reads custom headers as text and infers the mode", () => {
    const settings = parseAiModelsConfigContents(
      file({
        providers: [
          { id: "local", baseUrl: "http://localhost:8080/v1", customHeaders: { "x-a": "1" } },
          { id: "b", customHeaders: "raw text" },
          { id: "c", customHeaders: [1] },
        ],
      }),
    );
    expect(settings.mode).toBe("local");
    expect(settings.providers.map((p) => p.customHeaders)).toEqual(['{\n  "x-a": "1"\n}', "raw text", ""]);
  });

  it("uses only the backend's key of a snapshot", () => {
    const snapshot = normalizeModelsConfigResponse({
      path: "/u/config/providers.json",
      rulesPath: "",
      contents: file({ providers: [provider("a")] }),
      settings: { apiKey: "backend-key" },
    });
    expect(snapshot.rulesPath).toBe(".brackwen/rules");
    expect(snapshot.settings.apiKey).toBe("backend-key");
    expect(snapshot.settings.model).toBe("a-api");
  });
});

describe("writing providers.json", () => {
  const settings = parseAiModelsConfigContents(file({ providers: [provider("a", { customHeaders: { h: "v" } })] }));

  it("keeps unknown top-level members, replaces providers whole and ends with a line feed", () => {
    const current = file({ custom: { keep: true }, $schemaVersion: 3, providers: [{ id: "a", extra: 1, models: [{ id: "a-m", unread: 2 }] }] });
    const text = modelsConfigContentsFromSettings(settings, current);
    expect(text.endsWith("}\n")).toBe(true);
    expect(text).toContain('\n  "custom": {');
    const written = JSON.parse(text);
    expect(written.custom).toEqual({ keep: true });
    expect(written.$schemaVersion).toBe(3);
    expect(written.providers[0].extra).toBeUndefined();
    expect(written.providers[0].models[0].unread).toBeUndefined();
    expect(Object.keys(written.providers[0])).toEqual(["id", "name", "type", "baseUrl", "auth", "proxyUrl", "webSearch", "customHeaders", "models"]);
    expect(Object.keys(written.providers[0].models[0])).toEqual([
      "id", "apiModel", "displayName", "thinking", "defaultOn", "subagentPreferred", "contextTokenLimit",
      "contextTokenLimitForMaxMode", "maxOutputTokens", "supportsAgent", "supportsImages", "supportsCmdK",
      "supportsFastApply", "thinkingLevel", "tooltipMarkdown", "parameters",
    ]);
    expect(written.providers[0].customHeaders).toEqual({ h: "v" });
    expect(Object.keys(written.webSearchBroker)).toEqual(["enabled", "baseUrl", "token", "fallbackMode"]);
  });

  it("writes the members in the listed order for a new file", () => {
    const written = JSON.parse(modelsConfigContentsFromSettings(settings, ""));
    expect(Object.keys(written)).toEqual([
      "$schemaVersion", "mode", "selectedProviderId", "selectedModelId", "baseUrl", "apiKey", "model",
      "reasoningEffort", "fileAccessMode", "webSearchBroker", "providers",
    ]);
  });

  it.each([
    [-1, 1],
    ["2", 1],
    [null, 1],
    [0, 0],
    [2.5, 2.5],
  ])("$schemaVersion %j is written as %j", (version, expected) => {
    expect(JSON.parse(modelsConfigContentsFromSettings(settings, file({ $schemaVersion: version }))).$schemaVersion).toBe(expected);
  });

  it.each([
    ["[1]", "providers.json field `customHeaders` must be a JSON object"],
    ["5", "providers.json field `customHeaders` must be a JSON object"],
    ["null", "providers.json field `customHeaders` must be a JSON object"],
  ])("custom headers %j fail with %j", (headers, message) => {
    const edited = { ...settings, providers: [{ ...settings.providers[0], customHeaders: headers }] };
    expect(() => modelsConfigContentsFromSettings(edited, "")).toThrow(message);
  });

  it("writes blank headers as an empty object and fails on a syntax error", () => {
    const blank = { ...settings, providers: [{ ...settings.providers[0], customHeaders: "  " }] };
    expect(JSON.parse(modelsConfigContentsFromSettings(blank, "")).providers[0].customHeaders).toEqual({});
    const broken = { ...settings, providers: [{ ...settings.providers[0], customHeaders: "{" }] };
    expect(() => modelsConfigContentsFromSettings(broken, "")).toThrow(Error);
    expect(() => modelsConfigContentsFromSettings(settings, "[]")).toThrow("providers.json must contain a JSON object");
  });

  it("reads back what it writes", () => {
    const text = modelsConfigContentsFromSettings(settings, "");
    const again = parseAiModelsConfigContents(text);
    expect(modelsConfigContentsFromSettings(again, text)).toBe(text);
    expect(JSON.parse(defaultModelsConfigContents()).providers[0].models[0].parameters).toEqual({ reasoning: ["high", "max"] });
  });

  // The console program reads maxOutputTokens as a whole unsigned 32-bit
  // number and refuses the whole file otherwise: the page never writes one
  // it would refuse.
  it.each([
    [1.5, 1],
    [8192, 8192],
    [4294967295, 4294967295],
    [4294967296, 4294967295],
    [1e12, 4294967295],
  ])("maxOutputTokens %j is written as %j", (typed, written) => {
    const model = { ...settings.providers[0].models[0], maxOutputTokens: typed };
    const edited = { ...settings, providers: [{ ...settings.providers[0], models: [model] }] };
    expect(JSON.parse(modelsConfigContentsFromSettings(edited, "")).providers[0].models[0].maxOutputTokens).toBe(written);
  });

  it.each([
    ["2048", 2048],
    ["2048.9", 2048],
    ["99999999999", 4294967295],
    ["-3", 7],
    ["", 7],
  ])("a token count typed as %j reads as %j", (typed, count) => {
    expect(readTokenCount(typed, 7)).toBe(count);
  });

  it("ships no default key", () => {
    expect(DEFAULT_AI_API_KEY).toBe("");
    expect(readInitialAiSettings().apiKey).toBe("");
  });
});

describe("operations", () => {
  const two = parseAiModelsConfigContents(
    file({
      providers: [
        { id: "a", auth: "k", baseUrl: "https://a/v1", models: [{ id: "m1", thinkingLevel: "low" }, { id: "m2", thinkingLevel: "high", parameters: { reasoning: ["high", "max"] } }] },
        { id: "b", baseUrl: "https://b/v1", models: [{ id: "n1" }] },
      ],
    }),
  );

  it("selects a model with its level, and keeps the effort for an unknown one", () => {
    expect(withSelectedAiModel(two, "a", "m2")).toMatchObject({ selectedModelId: "m2", reasoningEffort: "high" });
    const unknown = withSelectedAiModel(two, "zz", "yy");
    expect(unknown).toMatchObject({ selectedProviderId: "a", selectedModelId: "m1", reasoningEffort: two.reasoningEffort });
  });

  it("sets the effort on the selected model when it is one of its options", () => {
    const onM2 = withSelectedAiModel(two, "a", "m2");
    expect(withAiReasoningEffort(onM2, "max")).toMatchObject({ reasoningEffort: "max" });
    // "low" is not an option of m2: the level falls back to the first option.
    const low = withAiReasoningEffort(onM2, "low");
    expect(getSelectedAiModel(low)?.thinkingLevel).toBe("high");
    expect(low.reasoningEffort).toBe("high");
  });

  it("marks one subagent model at a time", () => {
    const marked = withSubagentPreferredAiModel(withSubagentPreferredAiModel(two, "a", "m1", true), "b", "n1", true);
    expect(marked.providers.flatMap((p) => p.models.filter((m) => m.subagentPreferred).map((m) => m.id))).toEqual(["n1"]);
    expect(subagentPreferredAiSettings(marked)).toMatchObject({ selectedProviderId: "b", selectedModelId: "n1" });
    expect(subagentPreferredAiSettings(withSubagentPreferredAiModel(marked, "b", "n1", false))).toBeUndefined();
  });

  it.each([
    ["user_key with an empty key", { mode: "user_key", selectedProviderId: "b" }, true],
    ["user_key with a key", { mode: "user_key" }, false],
    ["default whatever the fields", { mode: "default", selectedProviderId: "b" }, false],
    ["local without a key", { mode: "local", selectedProviderId: "b" }, false],
  ] as const)("providerNeedsAttention: %s", (_name, change, expected) => {
    expect(providerNeedsAttention(syncSelectedAiSettings({ ...two, ...change }))).toBe(expected);
  });

  it("creates providers and models with fresh ids", () => {
    const p = createAiConfiguredProvider(3);
    expect(p).toMatchObject({ name: "Provider 3", type: "openai-chat", auth: "" });
    expect(p.id).toMatch(/^provider-[0-9a-z]+-[0-9a-z]{6}$/);
    expect(createAiConfiguredModel(2)).toMatchObject({ apiModel: "model-2", displayName: "Model 2", thinkingLevel: "medium" });
    expect(createAiConfiguredModel(1).id).not.toBe(createAiConfiguredModel(1).id);
  });

  const record = (change: Partial<ModelCatalogEntry>): ModelCatalogEntry => ({
    providerId: "p",
    providerName: "P",
    id: "r-1",
    name: "",
    family: "",
    context: 64000,
    output: 4000,
    reasoning: true,
    reasoningEfforts: [],
    toolCall: true,
    attachment: false,
    inputModalities: ["text"],
    ...change,
  });

  it.each([
    ["reasoning without listed efforts", {}, { reasoningOptions: ["minimal"], thinkingLevel: "minimal", thinking: true }],
    ["listed efforts with others", { reasoningEfforts: ["none", "high", "default", "low"] }, { reasoningOptions: ["low", "high"], thinkingLevel: "low" }],
    ["medium listed", { reasoningEfforts: ["high", "medium"] }, { reasoningOptions: ["medium", "high"], thinkingLevel: "medium" }],
    ["no reasoning", { reasoning: false, reasoningEfforts: ["high"] }, { reasoningOptions: ["minimal"], thinkingLevel: "minimal", thinking: false }],
    ["image modality", { attachment: false, inputModalities: ["text", "image"] }, { supportsImages: true }],
    ["unknown context", { context: null, output: null }, { contextTokenLimit: 128000, contextTokenLimitForMaxMode: 128000, maxOutputTokens: 8192 }],
    ["names", { name: "Nice" }, { apiModel: "r-1", displayName: "Nice" }],
    ["empty name", {}, { displayName: "r-1", contextTokenLimit: 64000, maxOutputTokens: 4000 }],
  ] as const)("a catalogue record with %s", (_name, change, expected) => {
    expect(createAiConfiguredModelFromCatalog(record(change as Partial<ModelCatalogEntry>), 1)).toMatchObject(expected);
  });

  it("derives broker access for a request", () => {
    const base = withWebSearchBrokerBaseUrl(readInitialAiSettings(), "https://b.example/search");
    expect(base.webSearchBroker.baseUrl).toBe("https://b.example/search");
    expect(withWebSearchBrokerAccess(base, false).webSearchBroker).toEqual({
      ...base.webSearchBroker,
      enabled: false,
      disabledReason: "remoteAgentLoginRequired",
    });
    const disabled = { ...base, webSearchBroker: { ...base.webSearchBroker, enabled: false, accountUsername: "x" } };
    expect(withWebSearchBrokerAccess(disabled, false)).toBe(disabled);
    expect(withWebSearchBrokerAccess(disabled, true).webSearchBroker.accountUsername).toBeUndefined();
    expect(
      withWebSearchBrokerAccess(base, { allowed: true, username: " ann ", deviceId: " ", deviceTrustToken: "t" }).webSearchBroker,
    ).toEqual({ ...base.webSearchBroker, accountUsername: "ann", accountDeviceTrustToken: "t" });
  });
});

// A small deterministic generator, so that a failing sequence can be replayed.
function mulberry32(seed: number) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe("random operation sequences", () => {
  it.each([1, 2, 3, 4, 5, 6, 7, 8])("keep the invariant and never throw (seed %i)", (seed) => {
    const random = mulberry32(seed);
    const pick = <T,>(items: readonly T[]): T => items[Math.floor(random() * items.length)];
    const junk = [undefined, null, "", " ", "x", -1, 5, "high", "turbo", [], {}, true];
    let settings = readInitialAiSettings();
    const operations: ((s: AiSettings) => AiSettings)[] = [
      (s) => ({ ...s, providers: [...s.providers, createAiConfiguredProvider(s.providers.length + 1)] }),
      (s) => syncSelectedAiSettings({ ...s, providers: s.providers.slice(1) }),
      (s) => {
        const p = pick(s.providers);
        return syncSelectedAiSettings({
          ...s,
          providers: s.providers.map((e) => (e === p ? { ...e, models: [...e.models, createAiConfiguredModel(e.models.length + 1)] } : e)),
        });
      },
      (s) => syncSelectedAiSettings({ ...s, providers: s.providers.map((e) => ({ ...e, models: e.models.slice(1) })) }),
      (s) => {
        const p = pick(s.providers);
        return withSelectedAiModel(s, p.id, pick(p.models).id);
      },
      (s) => withSelectedAiModel(s, String(pick(junk)), String(pick(junk))),
      (s) => withAiReasoningEffort(s, pick(AI_REASONING_EFFORTS)),
      (s) => {
        const p = pick(s.providers);
        return withSubagentPreferredAiModel(s, p.id, pick(p.models).id, random() < 0.7);
      },
      (s) => {
        // A hand edit of any field with any value, then normalisation.
        const p = pick(s.providers);
        const m = pick(p.models);
        const key = pick(["id", "apiModel", "thinkingLevel", "reasoningOptions", "maxOutputTokens", "contextTokenLimit"]);
        const models = p.models.map((e) => (e === m ? { ...e, [key]: pick(junk) } : e));
        const provider = { ...p, [pick(["id", "baseUrl", "auth", "name"])]: pick(junk), models };
        return normalizeAiSettings({
          ...s,
          providers: s.providers.map((e) => (e === p ? provider : e)),
        } as unknown as AiSettings);
      },
      (s) => ({ ...s, providers: [...s.providers, { ...pick(s.providers) }] }),
      (s) => parseAiModelsConfigContents(modelsConfigContentsFromSettings(s, "{}")),
    ];
    for (let step = 0; step < 300; step++) {
      const next = pick(operations)(settings);
      // Operations that append raw entries are followed by the selection sync every editor runs.
      settings = syncSelectedAiSettings(next);
      expect(invariantBreaks(settings), `seed ${seed} step ${step}`).toEqual([]);
      expect(getSelectedAiProvider(settings)?.id).toBe(settings.selectedProviderId);
    }
  });
});

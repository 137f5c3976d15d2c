import { describe, expect, it } from "vitest";
import type { ModelCatalogEntry } from "./catalog/types";
import {
  addCatalogModel,
  addModel,
  addProvider,
  buildModelImportOptions,
  confirmModelImport,
  filterModelImportOptions,
  formatModelTestStatus,
  formatProviderModelFetchStatus,
  modelDisplayName,
  moveItemById,
  providerFetchBlocker,
  removeModel,
  removeProvider,
  reorderModel,
  reorderProvider,
  sendsKeyInClear,
  updateModel,
  updateModelReasoningOption,
} from "./editor-model";
import { type AiSettings, parseAiModelsConfigContents } from "./model";

const settings: AiSettings = parseAiModelsConfigContents(
  JSON.stringify({
    selectedProviderId: "a",
    selectedModelId: "a2",
    providers: [
      {
        id: "a",
        baseUrl: "https://a/v1",
        auth: "k",
        models: [
          { id: "a1", apiModel: "alpha", thinkingLevel: "low" },
          { id: "a2", apiModel: "beta", thinkingLevel: "high", parameters: { reasoning: ["medium", "high"] } },
        ],
      },
      { id: "b", models: [{ id: "b1", apiModel: "gamma", thinkingLevel: "max" }] },
    ],
  }),
);
const ids = (items: { id: string }[]) => items.map((item) => item.id);
const record = (id: string): ModelCatalogEntry => ({
  providerId: "p",
  providerName: "Prov",
  id,
  name: `Name ${id}`,
  family: "",
  context: 1000,
  output: 100,
  reasoning: true,
  reasoningEfforts: ["high"],
  toolCall: true,
  attachment: false,
  inputModalities: ["text"],
});

describe("moving items", () => {
  const list = [{ id: "x" }, { id: "y" }, { id: "z" }];
  it.each([
    ["x", "z", "after", ["y", "z", "x"]],
    ["x", "z", "before", ["y", "x", "z"]],
    ["z", "x", "before", ["z", "x", "y"]],
    ["y", "x", "after", ["x", "y", "z"]],
    ["y", "y", "before", ["x", "y", "z"]],
    ["q", "x", "before", ["x", "y", "z"]],
    ["x", "q", "after", ["x", "y", "z"]],
  ] as const)("%s onto %s (%s)", (id, target, position, expected) => {
    expect(ids(moveItemById(list, id, target, position))).toEqual(expected);
  });

  it("returns the same list when nothing moves, and keeps models inside their provider", () => {
    expect(moveItemById(list, "y", "y", "after")).toBe(list);
    expect(reorderProvider(settings, "a", "a", "after")).toBe(settings);
    expect(ids(reorderProvider(settings, "a", "b", "after").providers)).toEqual(["b", "a"]);
    expect(ids(reorderModel(settings, "a", "a2", "a1", "before").providers[0].models)).toEqual(["a2", "a1"]);
    // A model of another provider is not a target.
    expect(reorderModel(settings, "a", "a1", "b1", "after")).toBe(settings);
  });
});

describe("editing providers and models", () => {
  it("keeps the last provider and a provider's last model", () => {
    const one = removeProvider(settings, "b");
    expect(ids(one.providers)).toEqual(["a"]);
    expect(removeProvider(one, "a")).toBe(one);
    expect(removeModel(settings, "b", "b1")).toBe(settings);
    expect(removeProvider(settings, "missing")).toBe(settings);
  });

  it("selects the first remaining provider and keeps the effort when it fits", () => {
    const onB = { ...settings, selectedProviderId: "b", selectedModelId: "b1", reasoningEffort: "low" as const };
    const next = removeProvider(onB, "b");
    expect(next).toMatchObject({ selectedProviderId: "a", selectedModelId: "a1", reasoningEffort: "low" });
  });

  it("selects the provider's first model when the selected one is removed", () => {
    expect(removeModel(settings, "a", "a2").selectedModelId).toBe("a1");
    expect(removeModel(settings, "a", "a1").selectedModelId).toBe("a2");
  });

  it("adds providers and models and selects them with their level", () => {
    const added = addProvider(settings);
    expect(added.providers).toHaveLength(3);
    expect(added.providers[2].name).toBe("Provider 3");
    expect(added.selectedProviderId).toBe(added.providers[2].id);
    expect(added.reasoningEffort).toBe("medium");
    const model = addModel(settings, "b");
    expect(model.settings.providers[1].models[1]).toMatchObject({ apiModel: "model-2", displayName: "Model 2" });
    expect(model.settings.selectedModelId).toBe(model.modelId);
    const fromCatalog = addCatalogModel(settings, "b", record("r"));
    expect(fromCatalog.settings.providers[1].models[1]).toMatchObject({ apiModel: "r", displayName: "Name r", thinkingLevel: "high" });
    expect(fromCatalog.settings.reasoningEffort).toBe("high");
  });

  it("takes a new level of the selected model as the effort", () => {
    expect(updateModel(settings, "a", "a2", { thinkingLevel: "medium" }).reasoningEffort).toBe("medium");
    expect(updateModel(settings, "a", "a1", { thinkingLevel: "max" }).reasoningEffort).toBe(settings.reasoningEffort);
  });

  it.each([
    ["adding keeps the canonical order", "a2", "low", true, ["low", "medium", "high"], "high"],
    ["removing the level moves it to the first option", "a2", "high", false, ["medium"], "medium"],
    ["unchecking every option leaves the current level", "b1", "max", false, ["max"], "max"],
  ] as const)("reasoning options: %s", (_name, modelId, effort, on, options, level) => {
    const providerId = modelId.startsWith("a") ? "a" : "b";
    let next = settings;
    if (modelId === "b1") {
      // b1 starts with all six at level "max"; clear the others first.
      for (const e of ["minimal", "low", "medium", "high", "xhigh"] as const) {
        next = updateModelReasoningOption(next, providerId, modelId, e, false);
      }
    }
    next = updateModelReasoningOption(next, providerId, modelId, effort, on);
    const model = next.providers.find((p) => p.id === providerId)!.models.find((m) => m.id === modelId)!;
    expect(model.reasoningOptions).toEqual(options);
    expect(model.thinkingLevel).toBe(level);
  });

  it.each([
    [{ displayName: " Shown ", apiModel: "api", id: "id" }, "Shown"],
    [{ displayName: " ", apiModel: " api ", id: "id" }, "api"],
    [{ displayName: "", apiModel: "", id: "id" }, "id"],
  ])("modelDisplayName(%j) is %s", (model, name) => {
    expect(modelDisplayName(model)).toBe(name);
  });
});

describe("fetching and importing models", () => {
  it.each([
    [{ baseUrl: " ", auth: "k" }, "Base URL is required"],
    [{ baseUrl: "", auth: "" }, "Base URL is required"],
    [{ baseUrl: "https://x", auth: "  " }, "API key is required"],
    [{ baseUrl: "https://x", auth: "k" }, null],
  ])("blocks %j with %j", (provider, message) => {
    expect(providerFetchBlocker(provider)).toBe(message);
  });

  it("trims ids, drops blanks and repeats, and marks configured ones", () => {
    const options = buildModelImportOptions([" beta ", "", "x", "beta", 5, "y", "x "], settings.providers[0], (id) =>
      id === "x" ? record("x") : undefined,
    );
    expect(options.map((o) => [o.id, o.alreadyConfigured, o.catalogEntry?.id ?? null])).toEqual([
      ["beta", true, null],
      ["x", false, "x"],
      ["y", false, null],
    ]);
    expect(filterModelImportOptions(options, " NAME X").map((o) => o.id)).toEqual(["x"]);
    expect(filterModelImportOptions(options, "prov").map((o) => o.id)).toEqual(["x"]);
    expect(filterModelImportOptions(options, "").map((o) => o.id)).toEqual(["beta", "x", "y"]);
  });

  it("adds matched and unmatched models, expands the unmatched ones and selects the first", () => {
    const options = buildModelImportOptions(["beta", "m-1", "x", "m-2"], settings.providers[0], (id) =>
      id === "x" ? record("x") : undefined,
    );
    const result = confirmModelImport(settings, "a", options, ["m-2", "x", "beta", "m-1"]);
    const models = result.settings.providers[0].models;
    expect(models.map((m) => m.apiModel)).toEqual(["alpha", "beta", "m-1", "x", "m-2"]);
    expect(models[2]).toMatchObject({ displayName: "m-1" });
    expect(result).toMatchObject({ added: 3, unmatched: 2 });
    expect(result.expandKeys).toEqual([`a:${models[2].id}`, `a:${models[4].id}`]);
    expect(result.settings.selectedModelId).toBe(models[2].id);
    // Nothing new: the settings stay as they were.
    expect(confirmModelImport(settings, "a", options, ["beta"]).settings).toBe(settings);
  });

  const t = (key: string, params?: Record<string, unknown>) => `${key}${params ? JSON.stringify(params) : ""}`;
  const localize = (error: unknown) => `L(${String(error)})`;
  it.each([
    [{ kind: "fetching" }, "settings.model.fetching"],
    [{ kind: "loaded", count: 3 }, 'settings.model.fetchLoaded{"count":3}'],
    [{ kind: "imported", count: 2, unmatched: 0 }, 'settings.model.imported{"count":2}'],
    [{ kind: "imported", count: 2, unmatched: 1 }, 'settings.model.importedWithUnmatched{"count":2,"unmatched":1}'],
    [{ kind: "error", message: "API key is required" }, "L(API key is required)"],
  ] as const)("fetch status %j", (status, text) => {
    expect(formatProviderModelFetchStatus(status, t, localize)).toBe(text);
  });

  it.each([
    [{ kind: "testing", model: "m" }, 'settings.model.testing{"model":"m"}'],
    [{ kind: "result", model: "m", ok: true, message: "hi" }, 'settings.model.connection.ok{"model":"m","message":"L(hi)"}'],
    [{ kind: "result", model: "m", ok: false, message: "no" }, 'settings.model.connection.failed{"model":"m","message":"L(no)"}'],
    [{ kind: "error", model: "m", message: "x" }, 'settings.model.connection.failed{"model":"m","message":"L(x)"}'],
  ] as const)("test status %j", (status, text) => {
    expect(formatModelTestStatus(status, t, localize)).toBe(text);
  });
});

describe("keys sent in the clear", () => {
  it.each([
    ["http://api.example.com/v1", "k", true],
    ["http://10.0.0.5:8080/v1", "k", true],
    ["HTTP://API.EXAMPLE.COM/v1", "k", true],
    ["http://api.example.com/v1", " ", false],
    ["https://api.example.com/v1", "k", false],
    ["http://127.0.0.1:11434/v1", "k", false],
    ["http://127.8.9.10/v1", "k", false],
    ["http://localhost:8080/v1", "k", false],
    ["http://[::1]:8080/v1", "k", false],
    ["http://localhost.example.com/v1", "k", true],
    ["not a url", "k", false],
  ])("%s with key %j warns: %s", (url, key, warns) => {
    expect(sendsKeyInClear(url, key)).toBe(warns);
  });
});

// The provider and model editor's operations on the settings draft, the
// import of fetched models and the status texts. Plain TypeScript: the tab's
// components only bind these to the panel's draft update.
import type { ModelCatalogEntry } from "./catalog/types";
import {
  type AiConfiguredModel,
  type AiConfiguredProvider,
  AI_REASONING_EFFORTS,
  type AiReasoningEffort,
  type AiSettings,
  createAiConfiguredModel,
  createAiConfiguredModelFromCatalog,
  createAiConfiguredProvider,
  syncSelectedAiSettings,
  withSelectedAiModel,
  withSubagentPreferredAiModel,
} from "./model";

export type DropPosition = "before" | "after";

/** Moves the item with `id` before or after `targetId`; itself or an unknown id changes nothing. */
export function moveItemById<T extends { id: string }>(items: T[], id: string, targetId: string, position: DropPosition): T[] {
  if (id === targetId) return items;
  const moved = items.find((item) => item.id === id);
  if (!moved || !items.some((item) => item.id === targetId)) return items;
  const rest = items.filter((item) => item !== moved);
  const at = rest.findIndex((item) => item.id === targetId) + (position === "after" ? 1 : 0);
  return [...rest.slice(0, at), moved, ...rest.slice(at)];
}

export function modelExpansionKey(providerId: string, modelId: string): string {
  return `${providerId}:${modelId}`;
}

/** The trimmed display name, else the API model, else the id. */
export function modelDisplayName(model: Pick<AiConfiguredModel, "displayName" | "apiModel" | "id"> | undefined): string {
  if (!model) return "";
  return model.displayName.trim() || model.apiModel.trim() || model.id;
}

const mapProvider = (
  settings: AiSettings,
  providerId: string,
  change: (provider: AiConfiguredProvider) => AiConfiguredProvider,
): AiSettings => ({
  ...settings,
  providers: settings.providers.map((provider) => (provider.id === providerId ? change(provider) : provider)),
});

const mapModel = (
  settings: AiSettings,
  providerId: string,
  modelId: string,
  change: (model: AiConfiguredModel) => AiConfiguredModel,
): AiSettings =>
  mapProvider(settings, providerId, (provider) => ({
    ...provider,
    models: provider.models.map((model) => (model.id === modelId ? change(model) : model)),
  }));

/** Selects a model taking its level as the effort. */
function selectWithLevel(settings: AiSettings, providerId: string, model: AiConfiguredModel): AiSettings {
  return withSelectedAiModel({ ...settings, reasoningEffort: model.thinkingLevel }, providerId, model.id);
}

export function addProvider(settings: AiSettings): AiSettings {
  const provider = createAiConfiguredProvider(settings.providers.length + 1);
  return selectWithLevel({ ...settings, providers: [...settings.providers, provider] }, provider.id, provider.models[0]);
}

export function removeProvider(settings: AiSettings, providerId: string): AiSettings {
  if (settings.providers.length <= 1 || !settings.providers.some((p) => p.id === providerId)) return settings;
  const providers = settings.providers.filter((provider) => provider.id !== providerId);
  // The effort stays and is fitted to the newly selected model.
  return syncSelectedAiSettings({
    ...settings,
    providers,
    selectedProviderId: providers[0].id,
    selectedModelId: providers[0].models[0].id,
  });
}

export function updateProvider(settings: AiSettings, providerId: string, change: Partial<AiConfiguredProvider>): AiSettings {
  return mapProvider(settings, providerId, (provider) => ({ ...provider, ...change }));
}

export function addModel(settings: AiSettings, providerId: string): { settings: AiSettings; modelId: string | null } {
  const provider = settings.providers.find((p) => p.id === providerId);
  if (!provider) return { settings, modelId: null };
  const model = createAiConfiguredModel(provider.models.length + 1);
  const next = mapProvider(settings, providerId, (p) => ({ ...p, models: [...p.models, model] }));
  return { settings: selectWithLevel(next, providerId, model), modelId: model.id };
}

export function addCatalogModel(
  settings: AiSettings,
  providerId: string,
  record: ModelCatalogEntry,
): { settings: AiSettings; modelId: string | null } {
  const provider = settings.providers.find((p) => p.id === providerId);
  if (!provider) return { settings, modelId: null };
  const model = createAiConfiguredModelFromCatalog(record, provider.models.length + 1);
  const next = mapProvider(settings, providerId, (p) => ({ ...p, models: [...p.models, model] }));
  return { settings: selectWithLevel(next, providerId, model), modelId: model.id };
}

export function removeModel(settings: AiSettings, providerId: string, modelId: string): AiSettings {
  const provider = settings.providers.find((p) => p.id === providerId);
  if (!provider || provider.models.length <= 1 || !provider.models.some((m) => m.id === modelId)) return settings;
  const models = provider.models.filter((model) => model.id !== modelId);
  const next = mapProvider(settings, providerId, (p) => ({ ...p, models }));
  const wasSelected = settings.selectedProviderId === providerId && settings.selectedModelId === modelId;
  return wasSelected ? { ...next, selectedModelId: models[0].id } : next;
}

export function updateModel(
  settings: AiSettings,
  providerId: string,
  modelId: string,
  change: Partial<AiConfiguredModel>,
): AiSettings {
  const next = mapModel(settings, providerId, modelId, (model) => ({ ...model, ...change }));
  const selected = settings.selectedProviderId === providerId && settings.selectedModelId === modelId;
  return selected && change.thinkingLevel !== undefined ? { ...next, reasoningEffort: change.thinkingLevel } : next;
}

/** Adds or removes one reasoning option; removing the last leaves only the current level. */
export function updateModelReasoningOption(
  settings: AiSettings,
  providerId: string,
  modelId: string,
  effort: AiReasoningEffort,
  on: boolean,
): AiSettings {
  return mapModel(settings, providerId, modelId, (model) => {
    const chosen = new Set(model.reasoningOptions);
    if (on) chosen.add(effort);
    else chosen.delete(effort);
    const options = AI_REASONING_EFFORTS.filter((entry) => chosen.has(entry));
    if (options.length === 0) return { ...model, reasoningOptions: [model.thinkingLevel] };
    return {
      ...model,
      reasoningOptions: options,
      thinkingLevel: options.includes(model.thinkingLevel) ? model.thinkingLevel : options[0],
    };
  });
}

export function updateSubagentPreferredModel(settings: AiSettings, providerId: string, modelId: string, on: boolean): AiSettings {
  return withSubagentPreferredAiModel(settings, providerId, modelId, on);
}

export function reorderProvider(settings: AiSettings, providerId: string, targetId: string, position: DropPosition): AiSettings {
  const providers = moveItemById(settings.providers, providerId, targetId, position);
  return providers === settings.providers ? settings : { ...settings, providers };
}

export function reorderModel(
  settings: AiSettings,
  providerId: string,
  modelId: string,
  targetId: string,
  position: DropPosition,
): AiSettings {
  const provider = settings.providers.find((p) => p.id === providerId);
  if (!provider) return settings;
  const models = moveItemById(provider.models, modelId, targetId, position);
  return models === provider.models ? settings : mapProvider(settings, providerId, (p) => ({ ...p, models }));
}

// ---- fetching and importing models ----------------------------------------

/** The error shown before any call when the provider cannot be asked, else null. */
export function providerFetchBlocker(provider: Pick<AiConfiguredProvider, "baseUrl" | "auth">): string | null {
  if (provider.baseUrl.trim() === "") return "Base URL is required";
  if (provider.auth.trim() === "") return "API key is required";
  return null;
}

export type ModelImportOption = { id: string; catalogEntry: ModelCatalogEntry | null; alreadyConfigured: boolean };

/** The fetched ids, trimmed, without blanks and repeats, in reply order. */
export function buildModelImportOptions(
  ids: readonly unknown[],
  provider: Pick<AiConfiguredProvider, "models">,
  findExact: (id: string) => ModelCatalogEntry | undefined,
): ModelImportOption[] {
  const seen = new Set<string>();
  const options: ModelImportOption[] = [];
  for (const raw of ids) {
    const id = typeof raw === "string" ? raw.trim() : "";
    if (id === "" || seen.has(id)) continue;
    seen.add(id);
    options.push({
      id,
      catalogEntry: findExact(id) ?? null,
      alreadyConfigured: provider.models.some((model) => model.apiModel === id),
    });
  }
  return options;
}

export function filterModelImportOptions(options: ModelImportOption[], filter: string): ModelImportOption[] {
  const wanted = filter.trim().toLowerCase();
  if (wanted === "") return options;
  return options.filter((option) =>
    [option.id, option.catalogEntry?.name ?? "", option.catalogEntry?.providerName ?? ""].join(" ").toLowerCase().includes(wanted),
  );
}

export type ModelImportResult = {
  settings: AiSettings;
  added: number;
  unmatched: number;
  /** Expansion keys of the unmatched new models, which the user should check. */
  expandKeys: string[];
};

/** Adds the selected options that are not configured yet, in option order. */
export function confirmModelImport(
  settings: AiSettings,
  providerId: string,
  options: ModelImportOption[],
  selectedIds: readonly string[],
): ModelImportResult {
  const provider = settings.providers.find((p) => p.id === providerId);
  if (!provider) return { settings, added: 0, unmatched: 0, expandKeys: [] };
  const taken = new Set(provider.models.map((model) => model.apiModel));
  const added: AiConfiguredModel[] = [];
  const expandKeys: string[] = [];
  let unmatched = 0;
  for (const option of options) {
    if (option.alreadyConfigured || !selectedIds.includes(option.id) || taken.has(option.id)) continue;
    taken.add(option.id);
    const ordinal = provider.models.length + added.length + 1;
    let model: AiConfiguredModel;
    if (option.catalogEntry) {
      model = createAiConfiguredModelFromCatalog(option.catalogEntry, ordinal);
    } else {
      model = { ...createAiConfiguredModel(ordinal), apiModel: option.id, displayName: option.id };
      unmatched++;
      expandKeys.push(modelExpansionKey(providerId, model.id));
    }
    added.push(model);
  }
  if (added.length === 0) return { settings, added: 0, unmatched: 0, expandKeys: [] };
  const next = mapProvider(settings, providerId, (p) => ({ ...p, models: [...p.models, ...added] }));
  return { settings: selectWithLevel(next, providerId, added[0]), added: added.length, unmatched, expandKeys };
}

// ---- statuses ---------------------------------------------------------------

export type ProviderModelFetchStatus =
  | { kind: "fetching" }
  | { kind: "loaded"; count: number }
  | { kind: "imported"; count: number; unmatched: number }
  | { kind: "error"; message: string };

export type ModelTestStatus =
  | { kind: "testing"; model: string }
  | { kind: "result"; model: string; ok: boolean; message: string }
  | { kind: "error"; model: string; message: string };

type Translate = (key: string, params?: Record<string, unknown>) => string;
type Localize = (error: unknown) => string;

export function formatProviderModelFetchStatus(status: ProviderModelFetchStatus, t: Translate, localize: Localize): string {
  switch (status.kind) {
    case "fetching":
      return t("settings.model.fetching");
    case "loaded":
      return t("settings.model.fetchLoaded", { count: status.count });
    case "imported":
      return status.unmatched > 0
        ? t("settings.model.importedWithUnmatched", { count: status.count, unmatched: status.unmatched })
        : t("settings.model.imported", { count: status.count });
    case "error":
      return localize(status.message);
  }
}

export function formatModelTestStatus(status: ModelTestStatus, t: Translate, localize: Localize): string {
  switch (status.kind) {
    case "testing":
      return t("settings.model.testing", { model: status.model });
    case "result":
      return t(status.ok ? "settings.model.connection.ok" : "settings.model.connection.failed", {
        model: status.model,
        message: localize(status.message),
      });
    case "error":
      return t("settings.model.connection.failed", { model: status.model, message: localize(status.message) });
  }
}

export function modelTestStatusClass(status: ModelTestStatus): "testing" | "success" | "error" {
  if (status.kind === "testing") return "testing";
  return status.kind === "result" && status.ok ? "success" : "error";
}

// ---- unsafe addresses -------------------------------------------------------

function isLoopbackHost(host: string): boolean {
  const name = host.replace(/^\[|\]$/g, "").toLowerCase();
  return name === "localhost" || name.endsWith(".localhost") || name === "::1" || /^127(\.\d{1,3}){3}$/.test(name);
}

/** True when a key would travel in the clear: plain http to a host other than this computer. */
export function sendsKeyInClear(baseUrl: string, apiKey: string): boolean {
  if (apiKey.trim() === "") return false;
  let url: URL;
  try {
    url = new URL(baseUrl.trim());
  } catch {
    return false;
  }
  return url.protocol === "http:" && !isLoopbackHost(url.hostname);
}

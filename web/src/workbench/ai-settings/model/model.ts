// The interface's AI settings record: defaults, reading a `providers.json`
// text (older and hand-edited forms included), normalisation, writing it
// back, and the small operations the settings editor and the agent panel
// use. Every function returns a new record and leaves its inputs alone.
import { isPlainObject } from "../../../platform/storage";
import { DEEPSEEK_API_BASE_URL, DEFAULT_AI_API_KEY, DEFAULT_AI_BASE_URL } from "./buildValues";
import type { ModelCatalogEntry } from "./catalog/types";

export { DEEPSEEK_API_BASE_URL, DEFAULT_AI_API_KEY, DEFAULT_AI_BASE_URL };

export const AI_REASONING_EFFORTS = ["minimal", "low", "medium", "high", "xhigh", "max"] as const;
export type AiReasoningEffort = (typeof AI_REASONING_EFFORTS)[number];
export const AI_PROVIDER_MODES = ["default", "user_key", "local"] as const;
export type AiProviderMode = (typeof AI_PROVIDER_MODES)[number];
export const AI_FILE_ACCESS_MODES = ["strictApproval", "workspaceLimited", "externalFullAccess"] as const;
export type AiFileAccessMode = (typeof AI_FILE_ACCESS_MODES)[number];
export const AI_PROVIDER_TYPES = ["openai-chat", "openai-responses", "anthropic"] as const;
export type AiProviderType = (typeof AI_PROVIDER_TYPES)[number];
export const WEB_SEARCH_BROKER_FALLBACK_MODES = ["never", "whenProviderSearchUnavailable", "alwaysForWebSearchRequests"] as const;
export type WebSearchBrokerFallbackMode = (typeof WEB_SEARCH_BROKER_FALLBACK_MODES)[number];

export const DEFAULT_PROVIDER_ID = "provider-default";
export const DEFAULT_MODEL_ID = "model-default";
export const DEFAULT_AI_MODE: AiProviderMode = "user_key";
export const DEFAULT_AI_MODEL = "deepseek-v4-pro";
export const DEFAULT_AI_REASONING_EFFORT: AiReasoningEffort = "medium";
export const DEFAULT_FILE_ACCESS_MODE: AiFileAccessMode = "workspaceLimited";
export const DEFAULT_CONTEXT_TOKEN_LIMIT = 128000;
export const DEFAULT_CONTEXT_TOKEN_LIMIT_MAX = 200000;
export const DEFAULT_MAX_OUTPUT_TOKENS = 8192;
export const WEB_SEARCH_BROKER_REMOTE_AGENT_LOGIN_REQUIRED = "remoteAgentLoginRequired";
export const LEGACY_DEFAULT_AI_MODE: AiProviderMode = "default";
export const LEGACY_DEFAULT_AI_BASE_URL = "http://127.0.0.1:11434/v1";
export const LEGACY_DEFAULT_AI_MODEL = "glm-5.2";

export type WebSearchBrokerSettings = {
  enabled: boolean;
  baseUrl: string;
  token: string;
  fallbackMode: WebSearchBrokerFallbackMode;
  // Set only on the copy sent with a request; never written to the file.
  disabledReason?: string;
  accountUsername?: string;
  accountDeviceId?: string;
  accountDeviceTrustToken?: string;
};

export type AiConfiguredModel = {
  id: string;
  apiModel: string;
  displayName: string;
  defaultOn: boolean;
  subagentPreferred: boolean;
  supportsAgent: boolean;
  supportsImages: boolean;
  supportsCmdK: boolean;
  supportsFastApply: boolean;
  thinking: boolean;
  thinkingLevel: AiReasoningEffort;
  contextTokenLimit: number;
  contextTokenLimitForMaxMode: number;
  maxOutputTokens: number;
  tooltipMarkdown: string;
  reasoningOptions: AiReasoningEffort[];
};

export type AiConfiguredProvider = {
  id: string;
  name: string;
  type: AiProviderType;
  baseUrl: string;
  /** The API key. */
  auth: string;
  proxyUrl: string;
  webSearch: boolean;
  /** The headers as JSON text, as the user edits it. */
  customHeaders: string;
  models: AiConfiguredModel[];
};

export type AiSettings = {
  mode: AiProviderMode;
  baseUrl: string;
  apiKey: string;
  model: string;
  reasoningEffort: AiReasoningEffort;
  fileAccessMode: AiFileAccessMode;
  selectedProviderId: string;
  selectedModelId: string;
  webSearchBroker: WebSearchBrokerSettings;
  providers: AiConfiguredProvider[];
};

export const DEFAULT_WEB_SEARCH_BROKER: WebSearchBrokerSettings = {
  enabled: true,
  baseUrl: "",
  token: "",
  fallbackMode: "whenProviderSearchUnavailable",
};

/** The capability switches of a model that does not say otherwise. */
const MODEL_FLAG_DEFAULTS = {
  defaultOn: true,
  subagentPreferred: false,
  supportsAgent: true,
  supportsImages: false,
  supportsCmdK: true,
  supportsFastApply: false,
  thinking: true,
} as const;

export const DEFAULT_CONFIGURED_MODEL: AiConfiguredModel = {
  id: DEFAULT_MODEL_ID,
  apiModel: DEFAULT_AI_MODEL,
  displayName: DEFAULT_AI_MODEL,
  ...MODEL_FLAG_DEFAULTS,
  thinkingLevel: "high",
  contextTokenLimit: 1000000,
  contextTokenLimitForMaxMode: 1000000,
  maxOutputTokens: 393216,
  tooltipMarkdown: "",
  reasoningOptions: ["high", "max"],
};

export const DEFAULT_CONFIGURED_PROVIDER: AiConfiguredProvider = {
  id: DEFAULT_PROVIDER_ID,
  name: "DeepSeek",
  type: "openai-chat",
  baseUrl: DEFAULT_AI_BASE_URL,
  auth: DEFAULT_AI_API_KEY,
  proxyUrl: "",
  webSearch: true,
  customHeaders: "",
  models: [DEFAULT_CONFIGURED_MODEL],
};

export const DEFAULT_AI_SETTINGS: AiSettings = {
  mode: DEFAULT_AI_MODE,
  baseUrl: DEFAULT_AI_BASE_URL,
  apiKey: DEFAULT_AI_API_KEY,
  model: DEFAULT_AI_MODEL,
  reasoningEffort: "high",
  fileAccessMode: DEFAULT_FILE_ACCESS_MODE,
  selectedProviderId: DEFAULT_PROVIDER_ID,
  selectedModelId: DEFAULT_MODEL_ID,
  webSearchBroker: DEFAULT_WEB_SEARCH_BROKER,
  providers: [DEFAULT_CONFIGURED_PROVIDER],
};

const copyModel = (model: AiConfiguredModel): AiConfiguredModel => ({
  ...model,
  reasoningOptions: [...model.reasoningOptions],
});
const copyProvider = (provider: AiConfiguredProvider): AiConfiguredProvider => ({
  ...provider,
  models: provider.models.map(copyModel),
});

export function readInitialAiSettings(): AiSettings {
  return {
    ...DEFAULT_AI_SETTINGS,
    webSearchBroker: { ...DEFAULT_WEB_SEARCH_BROKER },
    providers: DEFAULT_AI_SETTINGS.providers.map(copyProvider),
  };
}

const isOneOf =
  <T extends string>(values: readonly T[]) =>
  (value: unknown): value is T =>
    typeof value === "string" && (values as readonly string[]).includes(value);

export const isAiReasoningEffort = isOneOf(AI_REASONING_EFFORTS);
export const isAiProviderMode = isOneOf(AI_PROVIDER_MODES);
export const isAiFileAccessMode = isOneOf(AI_FILE_ACCESS_MODES);
export const isAiProviderType = isOneOf(AI_PROVIDER_TYPES);
export const isWebSearchBrokerFallbackMode = isOneOf(WEB_SEARCH_BROKER_FALLBACK_MODES);

/** A prefix, the time in milliseconds in base 36 and six random base-36 characters. */
export function createClientId(prefix: string): string {
  let random = "";
  for (let i = 0; i < 6; i++) random += Math.floor(Math.random() * 36).toString(36);
  return `${prefix}-${Date.now().toString(36)}-${random}`;
}

// ---- field readers ---------------------------------------------------------

type JsonObject = Record<string, unknown>;

const mustBeString = (key: string) => `providers.json field \`${key}\` must be a string`;

export function readStringConfigField(object: JsonObject, key: string, fallback: string): string {
  const value = object[key];
  if (value === undefined || value === null) return fallback;
  if (typeof value !== "string") throw new Error(mustBeString(key));
  return value;
}

export function readModeConfigField(object: JsonObject, fallback: string): AiProviderMode {
  const value = readStringConfigField(object, "mode", fallback);
  if (!isAiProviderMode(value)) throw new Error("providers.json field `mode` is invalid");
  return value;
}

export function readReasoningConfigField(object: JsonObject, fallback: string): AiReasoningEffort {
  const value = readStringConfigField(object, "reasoningEffort", fallback);
  if (!isAiReasoningEffort(value)) throw new Error("providers.json field `reasoningEffort` is invalid");
  return value;
}

export function readFileAccessModeConfigField(object: JsonObject, fallback: string): AiFileAccessMode {
  const value = readStringConfigField(object, "fileAccessMode", fallback);
  return isAiFileAccessMode(value) ? value : DEFAULT_FILE_ACCESS_MODE;
}

export function readOptionalString(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/** The value when it is a string that is not blank (kept untrimmed), else the fallback. */
export function readNonEmptyString(object: JsonObject, key: string, fallback: string): string {
  const value = object[key];
  return typeof value === "string" && value.trim() !== "" ? value : fallback;
}

const isFiniteNonNegative = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value) && value >= 0;

/** The largest token count the backend reads (an unsigned 32-bit number). */
export const MAX_TOKEN_COUNT = 4294967295;

/** A token count as the backend reads it: a whole number from 0 to MAX_TOKEN_COUNT (fractions cut, larger values capped). */
export function wholeTokenCount(value: number): number {
  return Math.min(Math.floor(value), MAX_TOKEN_COUNT);
}

/** A token count typed into a field: readNumberValue made a whole number the backend reads. */
export function readTokenCount(value: unknown, fallback: number): number {
  return wholeTokenCount(readNumberValue(value, fallback));
}

/** A finite non-negative number, also from a non-blank string through `Number()` ("0x10" is 16). */
export function readNumberValue(value: unknown, fallback: number): number {
  if (isFiniteNonNegative(value)) return value;
  if (typeof value === "string" && value.trim() !== "") {
    const number = Number(value);
    if (isFiniteNonNegative(number)) return number;
  }
  return fallback;
}

export function readBooleanValue(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

export function readProviderType(value: unknown): AiProviderType {
  return isAiProviderType(value) ? value : "openai-chat";
}

export function readReasoningValue(value: unknown, fallback: AiReasoningEffort): AiReasoningEffort {
  return isAiReasoningEffort(value) ? value : fallback;
}

export function readFallbackModeValue(value: unknown, fallback: WebSearchBrokerFallbackMode): WebSearchBrokerFallbackMode {
  return isWebSearchBrokerFallbackMode(value) ? value : fallback;
}

const allowedEfforts = (value: unknown): AiReasoningEffort[] => {
  if (!Array.isArray(value)) return [];
  const out: AiReasoningEffort[] = [];
  for (const item of value) if (isAiReasoningEffort(item) && !out.includes(item)) out.push(item);
  return out;
};

/** `parameters.reasoning` when `parameters` is an object, else the fallback list; empty gives all six. */
export function readReasoningOptions(parameters: unknown, fallback: unknown): AiReasoningEffort[] {
  const source = isPlainObject(parameters) ? parameters.reasoning : fallback;
  const options = allowedEfforts(source);
  return options.length > 0 ? options : [...AI_REASONING_EFFORTS];
}

export function readCustomHeaders(value: unknown): string {
  if (typeof value === "string") return value;
  if (isPlainObject(value)) return JSON.stringify(value, null, 2);
  return "";
}

export function coerceReasoningEffort(value: unknown, options: readonly string[], fallback: unknown): AiReasoningEffort {
  if (isAiReasoningEffort(value) && options.includes(value)) return value;
  if (isAiReasoningEffort(fallback) && options.includes(fallback)) return fallback;
  const first = options[0];
  return isAiReasoningEffort(first) ? first : "medium";
}

export function inferProviderMode(provider: Pick<AiConfiguredProvider, "auth" | "baseUrl"> | undefined): AiProviderMode {
  if (provider && provider.auth.trim() !== "") return "user_key";
  if (provider && (provider.baseUrl.includes("127.0.0.1") || provider.baseUrl.includes("localhost"))) return "local";
  return "user_key";
}

// ---- normalisation ---------------------------------------------------------

/** The switches of a model object, each a boolean or its default. */
function readModelFlags(value: JsonObject, cmdK: unknown, fastApply: unknown) {
  return {
    defaultOn: readBooleanValue(value.defaultOn, MODEL_FLAG_DEFAULTS.defaultOn),
    subagentPreferred: readBooleanValue(value.subagentPreferred, MODEL_FLAG_DEFAULTS.subagentPreferred),
    supportsAgent: readBooleanValue(value.supportsAgent, MODEL_FLAG_DEFAULTS.supportsAgent),
    supportsImages: readBooleanValue(value.supportsImages, MODEL_FLAG_DEFAULTS.supportsImages),
    supportsCmdK: readBooleanValue(cmdK, MODEL_FLAG_DEFAULTS.supportsCmdK),
    supportsFastApply: readBooleanValue(fastApply, MODEL_FLAG_DEFAULTS.supportsFastApply),
    thinking: readBooleanValue(value.thinking, MODEL_FLAG_DEFAULTS.thinking),
  };
}

/** A model entry from any value; `index` counts from 0. */
export function normalizeModel(value: unknown, index: number): AiConfiguredModel {
  if (!isPlainObject(value)) return copyModel(DEFAULT_CONFIGURED_MODEL);
  const apiModel = readNonEmptyString(value, "apiModel", DEFAULT_AI_MODEL);
  const options = allowedEfforts(value.reasoningOptions);
  const reasoningOptions = options.length > 0 ? options : [...AI_REASONING_EFFORTS];
  return {
    id: readNonEmptyString(value, "id", `model-${index + 1}`),
    apiModel,
    displayName: readNonEmptyString(value, "displayName", apiModel),
    ...readModelFlags(value, value.supportsCmdK, value.supportsFastApply),
    thinkingLevel: coerceReasoningEffort(value.thinkingLevel, reasoningOptions, "medium"),
    contextTokenLimit: isFiniteNonNegative(value.contextTokenLimit) ? value.contextTokenLimit : DEFAULT_CONTEXT_TOKEN_LIMIT,
    contextTokenLimitForMaxMode: isFiniteNonNegative(value.contextTokenLimitForMaxMode)
      ? value.contextTokenLimitForMaxMode
      : DEFAULT_CONTEXT_TOKEN_LIMIT_MAX,
    maxOutputTokens: isFiniteNonNegative(value.maxOutputTokens) ? value.maxOutputTokens : DEFAULT_MAX_OUTPUT_TOKENS,
    tooltipMarkdown: typeof value.tooltipMarkdown === "string" ? value.tooltipMarkdown : "",
    reasoningOptions,
  };
}

/**
 * Ids repeated within one list become the id, "-" and the position counted
 * from 1; the suffix repeats in the rare case that the new id is taken too
 * ("a-3", "a", "a"), so that ids stay unique.
 */
function withUniqueIds<T extends { id: string }>(items: T[]): T[] {
  const seen = new Set<string>();
  return items.map((item, index) => {
    let id = item.id;
    while (seen.has(id)) id = `${id}-${index + 1}`;
    seen.add(id);
    return id === item.id ? item : { ...item, id };
  });
}

export function normalizeModels(value: unknown): AiConfiguredModel[] {
  if (!Array.isArray(value) || value.length === 0) return [copyModel(DEFAULT_CONFIGURED_MODEL)];
  return withUniqueIds(value.map(normalizeModel));
}

export function normalizeProvider(value: unknown, index: number): AiConfiguredProvider {
  if (!isPlainObject(value)) return copyProvider(DEFAULT_CONFIGURED_PROVIDER);
  const id = readNonEmptyString(value, "id", `provider-${index + 1}`);
  const text = (key: string) => (typeof value[key] === "string" ? (value[key] as string) : "");
  return {
    id,
    name: readNonEmptyString(value, "name", id),
    type: readProviderType(value.type),
    baseUrl: text("baseUrl"),
    auth: text("auth"),
    proxyUrl: text("proxyUrl"),
    webSearch: true,
    customHeaders: text("customHeaders"),
    models: normalizeModels(value.models),
  };
}

export function normalizeProviders(value: unknown): AiConfiguredProvider[] {
  if (!Array.isArray(value) || value.length === 0) return [copyProvider(DEFAULT_CONFIGURED_PROVIDER)];
  const providers = withUniqueIds(value.map(normalizeProvider));
  // Only the first model marked for subagents keeps the mark.
  let marked = false;
  return providers.map((provider) => {
    if (!provider.models.some((model) => model.subagentPreferred)) return provider;
    return {
      ...provider,
      models: provider.models.map((model) => {
        if (!model.subagentPreferred) return model;
        if (!marked) {
          marked = true;
          return model;
        }
        return { ...model, subagentPreferred: false };
      }),
    };
  });
}

function findSelection(providers: AiConfiguredProvider[], providerId: unknown, modelId: unknown) {
  const provider = providers.find((entry) => entry.id === providerId) ?? providers[0];
  const model = provider.models.find((entry) => entry.id === modelId) ?? provider.models[0];
  return { provider, model };
}

/** Normalises the providers and copies the selection's connection values to the top level. */
export function syncSelectedAiSettings(settings: AiSettings): AiSettings {
  const providers = normalizeProviders(settings.providers);
  const { provider, model } = findSelection(providers, settings.selectedProviderId, settings.selectedModelId);
  return {
    ...settings,
    providers,
    selectedProviderId: provider.id,
    selectedModelId: model.id,
    reasoningEffort: coerceReasoningEffort(settings.reasoningEffort, model.reasoningOptions, model.thinkingLevel),
    baseUrl: provider.baseUrl,
    apiKey: provider.auth,
    model: model.apiModel,
  };
}

function normalizeWebSearchBroker(value: unknown): WebSearchBrokerSettings {
  const broker = isPlainObject(value) ? value : {};
  const out: WebSearchBrokerSettings = {
    enabled: readBooleanValue(broker.enabled, DEFAULT_WEB_SEARCH_BROKER.enabled),
    baseUrl: readOptionalString(broker.baseUrl) ?? DEFAULT_WEB_SEARCH_BROKER.baseUrl,
    token: readOptionalString(broker.token) ?? DEFAULT_WEB_SEARCH_BROKER.token,
    fallbackMode: readFallbackModeValue(broker.fallbackMode, DEFAULT_WEB_SEARCH_BROKER.fallbackMode),
  };
  for (const key of ["disabledReason", "accountUsername", "accountDeviceId", "accountDeviceTrustToken"] as const) {
    const text = readOptionalString(broker[key]);
    if (text !== undefined) out[key] = text;
  }
  return out;
}

export function normalizeAiSettings(settings: AiSettings): AiSettings {
  const source = (isPlainObject(settings) ? settings : {}) as Partial<AiSettings>;
  const synced = syncSelectedAiSettings({
    ...readInitialAiSettings(),
    ...source,
    reasoningEffort: readReasoningValue(source.reasoningEffort, DEFAULT_AI_REASONING_EFFORT),
  } as AiSettings);
  const { provider } = findSelection(synced.providers, synced.selectedProviderId, synced.selectedModelId);
  return {
    ...synced,
    mode: isAiProviderMode(source.mode) ? source.mode : inferProviderMode(provider),
    fileAccessMode: isAiFileAccessMode(source.fileAccessMode) ? source.fileAccessMode : DEFAULT_FILE_ACCESS_MODE,
    webSearchBroker: normalizeWebSearchBroker(source.webSearchBroker),
  };
}

// ---- reading a file --------------------------------------------------------

function parseJsonText(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch (error) {
    throw new Error(error instanceof Error ? error.message : String(error), { cause: error });
  }
}

function readFileModel(value: unknown, providerIndex: number, modelIndex: number): AiConfiguredModel {
  if (!isPlainObject(value)) throw new Error("providers.json field `models` must contain objects");
  const apiModel = readNonEmptyString(value, "apiModel", readNonEmptyString(value, "model", DEFAULT_AI_MODEL));
  const reasoningOptions = readReasoningOptions(value.parameters, value.reasoningOptions);
  return {
    id: readNonEmptyString(value, "id", `model-${providerIndex + 1}-${modelIndex + 1}`),
    apiModel,
    displayName: readNonEmptyString(value, "displayName", apiModel),
    // The older keys "cmd+k" and "fast" stand in for the two switches.
    ...readModelFlags(
      value,
      readBooleanValue(value.supportsCmdK, readBooleanValue(value["cmd+k"], MODEL_FLAG_DEFAULTS.supportsCmdK)),
      readBooleanValue(value.supportsFastApply, readBooleanValue(value.fast, MODEL_FLAG_DEFAULTS.supportsFastApply)),
    ),
    thinkingLevel: coerceReasoningEffort(readReasoningValue(value.thinkingLevel, "medium"), reasoningOptions, "medium"),
    contextTokenLimit: readNumberValue(value.contextTokenLimit, DEFAULT_CONTEXT_TOKEN_LIMIT),
    contextTokenLimitForMaxMode: readNumberValue(value.contextTokenLimitForMaxMode, DEFAULT_CONTEXT_TOKEN_LIMIT_MAX),
    maxOutputTokens: readNumberValue(value.maxOutputTokens, DEFAULT_MAX_OUTPUT_TOKENS),
    tooltipMarkdown: readOptionalString(value.tooltipMarkdown) ?? "",
    reasoningOptions,
  };
}

function readFileProvider(value: unknown, index: number): AiConfiguredProvider {
  if (!isPlainObject(value)) throw new Error("providers.json field `providers` must contain objects");
  const id = readNonEmptyString(value, "id", `provider-${index + 1}`);
  const models = Array.isArray(value.models)
    ? value.models.map((model, m) => readFileModel(model, index, m))
    : isPlainObject(value.models)
      ? [readFileModel(value.models, index, 0)]
      : [createAiConfiguredModel(1)];
  return {
    id,
    name: readNonEmptyString(value, "name", id),
    type: readProviderType(value.type),
    baseUrl: readOptionalString(value.baseUrl) ?? "",
    auth: readOptionalString(value.auth) ?? readOptionalString(value.apiKey) ?? "",
    proxyUrl: readOptionalString(value.proxyUrl) ?? "",
    webSearch: true,
    customHeaders: readCustomHeaders(value.customHeaders),
    models,
  };
}

/**
 * The selected provider with the file's top-level values in place of those
 * its entries leave out: `apiKey` (or the caller's fallback key) for an empty
 * `auth`, `baseUrl` for an empty address, and `model` for the selected model
 * when the file's entry names none (its display name too when it has none).
 */
function withTopLevelConnection(
  provider: AiConfiguredProvider,
  model: AiConfiguredModel,
  file: JsonObject,
  fallbackKey: string,
  fileEntry: unknown,
): AiConfiguredProvider {
  const baseUrl = readOptionalString(file.baseUrl) ?? "";
  const modelName = readOptionalString(file.model) ?? "";
  const fileModels = isPlainObject(fileEntry) ? fileEntry.models : undefined;
  const fileModel = Array.isArray(fileModels) ? fileModels[provider.models.indexOf(model)] : fileModels;
  const fileModelObject: JsonObject = isPlainObject(fileModel) ? fileModel : {};
  const namesNoModel = readNonEmptyString(fileModelObject, "apiModel", readNonEmptyString(fileModelObject, "model", "")) === "";
  const namedModel =
    namesNoModel && modelName.trim() !== ""
      ? { ...model, apiModel: modelName, displayName: readNonEmptyString(fileModelObject, "displayName", modelName) }
      : model;
  return {
    ...provider,
    auth: provider.auth === "" && fallbackKey !== "" ? fallbackKey : provider.auth,
    baseUrl: provider.baseUrl.trim() === "" && baseUrl.trim() !== "" ? baseUrl : provider.baseUrl,
    models: provider.models.map((entry) => (entry === model ? namedModel : entry)),
  };
}

/** Reads a `providers.json` text; throws an error with the file's reader texts. */
export function parseAiModelsConfigContents(text: string, fallbackApiKey = ""): AiSettings {
  if (text.trim() === "") throw new Error("providers.json cannot be empty");
  const parsed = parseJsonText(text);
  if (!isPlainObject(parsed)) throw new Error("providers.json must contain a JSON object");
  const file = parsed;

  let fileProviders: AiConfiguredProvider[] = [];
  if (file.providers !== undefined && file.providers !== null) {
    if (!Array.isArray(file.providers)) throw new Error("providers.json field `providers` must be an array");
    fileProviders = file.providers.map(readFileProvider);
  }
  const webSearchBroker = isPlainObject(file.webSearchBroker)
    ? {
        enabled: readBooleanValue(file.webSearchBroker.enabled, DEFAULT_WEB_SEARCH_BROKER.enabled),
        baseUrl: readOptionalString(file.webSearchBroker.baseUrl) ?? DEFAULT_WEB_SEARCH_BROKER.baseUrl,
        token: readOptionalString(file.webSearchBroker.token) ?? DEFAULT_WEB_SEARCH_BROKER.token,
        fallbackMode: readFallbackModeValue(file.webSearchBroker.fallbackMode, DEFAULT_WEB_SEARCH_BROKER.fallbackMode),
      }
    : { ...DEFAULT_WEB_SEARCH_BROKER };

  if (fileProviders.length > 0) {
    const providers = normalizeProviders(fileProviders);
    const { provider, model } = findSelection(
      providers,
      readOptionalString(file.selectedProviderId),
      readOptionalString(file.selectedModelId),
    );
    const mode = readModeConfigField(file, inferProviderMode(provider));
    const fallbackKey = readOptionalString(file.apiKey) ?? fallbackApiKey;
    const effort = readOptionalString(file.reasoningEffort);
    const reasoningEffort = isAiReasoningEffort(effort)
      ? effort
      : coerceReasoningEffort(model.thinkingLevel, model.reasoningOptions, "medium");
    const fileAccessMode = readFileAccessModeConfigField(file, DEFAULT_FILE_ACCESS_MODE);
    // The top-level connection (all that the console program reads) fills in
    // what the selected entries leave out: the key, the address and the
    // model's name. A file written for the console program runs here too.
    const selected = withTopLevelConnection(provider, model, file, fallbackKey, (file.providers as unknown[])[providers.indexOf(provider)]);
    const keyed = providers.map((entry) => (entry === provider ? selected : entry));
    return syncSelectedAiSettings({
      mode,
      baseUrl: provider.baseUrl,
      apiKey: provider.auth,
      model: model.apiModel,
      reasoningEffort,
      fileAccessMode,
      selectedProviderId: provider.id,
      selectedModelId: model.id,
      webSearchBroker,
      providers: keyed,
    });
  }

  // The flat form of older files: one connection at the top level.
  const mode = readModeConfigField(file, LEGACY_DEFAULT_AI_MODE);
  const baseUrl = readStringConfigField(file, "baseUrl", LEGACY_DEFAULT_AI_BASE_URL);
  const apiKey = readStringConfigField(file, "apiKey", fallbackApiKey);
  const modelName = readStringConfigField(file, "model", LEGACY_DEFAULT_AI_MODEL);
  const reasoningEffort = readReasoningConfigField(file, DEFAULT_AI_REASONING_EFFORT);
  const fileAccessMode = readFileAccessModeConfigField(file, DEFAULT_FILE_ACCESS_MODE);
  const provider: AiConfiguredProvider = {
    id: DEFAULT_PROVIDER_ID,
    name: mode === "default" ? "Default" : "Custom",
    type: "openai-chat",
    baseUrl,
    auth: apiKey,
    proxyUrl: "",
    webSearch: true,
    customHeaders: "",
    models: [
      {
        ...copyModel(DEFAULT_CONFIGURED_MODEL),
        id: DEFAULT_MODEL_ID,
        apiModel: modelName,
        displayName: modelName,
        subagentPreferred: false,
        thinkingLevel: reasoningEffort,
        // Every level stays selectable, so the file's effort survives.
        reasoningOptions: [...AI_REASONING_EFFORTS],
      },
    ],
  };
  return syncSelectedAiSettings({
    mode,
    baseUrl,
    apiKey,
    model: modelName,
    reasoningEffort,
    fileAccessMode,
    selectedProviderId: DEFAULT_PROVIDER_ID,
    selectedModelId: DEFAULT_MODEL_ID,
    webSearchBroker,
    providers: [provider],
  });
}

// ---- writing a file --------------------------------------------------------

function parseCustomHeaders(text: string): JsonObject {
  if (text.trim() === "") return {};
  const value = parseJsonText(text);
  if (!isPlainObject(value)) throw new Error("providers.json field `customHeaders` must be a JSON object");
  return value;
}

export function reasoningOptionsForModel(model: Pick<AiConfiguredModel, "reasoningOptions">): AiReasoningEffort[] {
  const options = allowedEfforts(model.reasoningOptions);
  return options.length > 0 ? options : [...AI_REASONING_EFFORTS];
}

/** The new file text: the current file's other members kept, the settings written over them. */
export function modelsConfigContentsFromSettings(settings: AiSettings, currentText: string): string {
  let current: JsonObject = {};
  if (currentText.trim() !== "") {
    const parsed = parseJsonText(currentText);
    if (!isPlainObject(parsed)) throw new Error("providers.json must contain a JSON object");
    current = parsed;
  }
  const next = syncSelectedAiSettings(normalizeAiSettings(settings));
  const broker = next.webSearchBroker;
  const file: JsonObject = {
    ...current,
    $schemaVersion: isFiniteNonNegative(current.$schemaVersion) ? current.$schemaVersion : 1,
    mode: next.mode,
    selectedProviderId: next.selectedProviderId,
    selectedModelId: next.selectedModelId,
    baseUrl: next.baseUrl,
    apiKey: next.apiKey,
    model: next.model,
    reasoningEffort: next.reasoningEffort,
    fileAccessMode: next.fileAccessMode,
    webSearchBroker: {
      enabled: broker.enabled,
      baseUrl: broker.baseUrl,
      token: broker.token,
      fallbackMode: broker.fallbackMode,
    },
    providers: next.providers.map((provider) => ({
      id: provider.id,
      name: provider.name,
      type: provider.type,
      baseUrl: provider.baseUrl,
      auth: provider.auth,
      proxyUrl: provider.proxyUrl,
      webSearch: provider.webSearch,
      customHeaders: parseCustomHeaders(provider.customHeaders),
      models: provider.models.map((model) => ({
        id: model.id,
        apiModel: model.apiModel,
        displayName: model.displayName,
        thinking: model.thinking,
        defaultOn: model.defaultOn,
        subagentPreferred: model.subagentPreferred,
        contextTokenLimit: model.contextTokenLimit,
        contextTokenLimitForMaxMode: model.contextTokenLimitForMaxMode,
        maxOutputTokens: wholeTokenCount(model.maxOutputTokens),
        supportsAgent: model.supportsAgent,
        supportsImages: model.supportsImages,
        supportsCmdK: model.supportsCmdK,
        supportsFastApply: model.supportsFastApply,
        thinkingLevel: model.thinkingLevel,
        tooltipMarkdown: model.tooltipMarkdown,
        parameters: { reasoning: reasoningOptionsForModel(model) },
      })),
    })),
  };
  return `${JSON.stringify(file, null, 2)}\n`;
}

export function defaultModelsConfigContents(): string {
  return modelsConfigContentsFromSettings(readInitialAiSettings(), "");
}

export type AiModelsConfigSnapshot = { path: string; rulesPath: string; contents: string; settings: AiSettings };

/** The backend's snapshot with the settings read from its text; only the backend's key is used as fallback. */
export function normalizeModelsConfigResponse(snapshot: {
  path: string;
  rulesPath?: string | null;
  contents: string;
  settings?: { apiKey?: unknown } | null;
}): AiModelsConfigSnapshot {
  const fallbackKey = typeof snapshot.settings?.apiKey === "string" ? snapshot.settings.apiKey : "";
  return {
    path: snapshot.path,
    rulesPath: snapshot.rulesPath || ".brackwen/rules",
    contents: snapshot.contents,
    settings: parseAiModelsConfigContents(snapshot.contents, fallbackKey),
  };
}

// ---- selection and operations ---------------------------------------------

export function getSelectedAiProvider(settings: AiSettings): AiConfiguredProvider | undefined {
  return settings.providers.find((provider) => provider.id === settings.selectedProviderId) ?? settings.providers[0];
}

export function getSelectedAiModel(settings: AiSettings): AiConfiguredModel | undefined {
  const provider = getSelectedAiProvider(settings);
  return provider?.models.find((model) => model.id === settings.selectedModelId) ?? provider?.models[0];
}

export function getConfiguredAiModelOptions(settings: AiSettings): { provider: AiConfiguredProvider; model: AiConfiguredModel }[] {
  return settings.providers.flatMap((provider) => provider.models.map((model) => ({ provider, model })));
}

export function withSelectedAiModel(settings: AiSettings, providerId: string, modelId: string): AiSettings {
  const model = settings.providers.find((p) => p.id === providerId)?.models.find((m) => m.id === modelId);
  const reasoningEffort = model
    ? coerceReasoningEffort(model.thinkingLevel, model.reasoningOptions, settings.reasoningEffort)
    : settings.reasoningEffort;
  return syncSelectedAiSettings({ ...settings, reasoningEffort, selectedProviderId: providerId, selectedModelId: modelId });
}

export function withAiReasoningEffort(settings: AiSettings, effort: AiReasoningEffort): AiSettings {
  const selected = syncSelectedAiSettings(settings);
  return syncSelectedAiSettings({
    ...selected,
    reasoningEffort: effort,
    providers: selected.providers.map((provider) =>
      provider.id !== selected.selectedProviderId
        ? provider
        : {
            ...provider,
            models: provider.models.map((model) =>
              model.id === selected.selectedModelId ? { ...model, thinking: true, thinkingLevel: effort } : model,
            ),
          },
    ),
  });
}

export function withSubagentPreferredAiModel(settings: AiSettings, providerId: string, modelId: string, on: boolean): AiSettings {
  return syncSelectedAiSettings({
    ...settings,
    providers: settings.providers.map((provider) => ({
      ...provider,
      models: provider.models.map((model) => {
        const named = provider.id === providerId && model.id === modelId;
        if (on) return { ...model, subagentPreferred: named };
        return named ? { ...model, subagentPreferred: false } : model;
      }),
    })),
  });
}

/** The settings re-selected on the model marked for subagents, or undefined when none is marked. */
export function subagentPreferredAiSettings(settings: AiSettings): AiSettings | undefined {
  for (const provider of settings.providers) {
    const model = provider.models.find((entry) => entry.subagentPreferred);
    if (model) return withSelectedAiModel(settings, provider.id, model.id);
  }
  return undefined;
}

export function providerNeedsAttention(settings: AiSettings): boolean {
  if (settings.mode === "default") return false;
  const provider = getSelectedAiProvider(settings);
  const model = getSelectedAiModel(settings);
  const baseUrl = provider ? provider.baseUrl : settings.baseUrl;
  const apiModel = model ? model.apiModel : settings.model;
  const key = provider ? provider.auth : settings.apiKey;
  if (baseUrl.trim() === "" || apiModel.trim() === "") return true;
  return settings.mode === "user_key" && key.trim() === "";
}

export function createAiConfiguredModel(ordinal: number): AiConfiguredModel {
  return {
    id: createClientId("model"),
    apiModel: `model-${ordinal}`,
    displayName: `Model ${ordinal}`,
    ...MODEL_FLAG_DEFAULTS,
    thinkingLevel: "medium",
    contextTokenLimit: DEFAULT_CONTEXT_TOKEN_LIMIT,
    contextTokenLimitForMaxMode: DEFAULT_CONTEXT_TOKEN_LIMIT_MAX,
    maxOutputTokens: DEFAULT_MAX_OUTPUT_TOKENS,
    tooltipMarkdown: "",
    reasoningOptions: [...AI_REASONING_EFFORTS],
  };
}

export function createAiConfiguredProvider(ordinal: number): AiConfiguredProvider {
  return {
    id: createClientId("provider"),
    name: `Provider ${ordinal}`,
    type: "openai-chat",
    baseUrl: DEEPSEEK_API_BASE_URL,
    auth: "",
    proxyUrl: "",
    webSearch: true,
    customHeaders: "",
    models: [createAiConfiguredModel(1)],
  };
}

export function createAiConfiguredModelFromCatalog(record: ModelCatalogEntry, ordinal: number): AiConfiguredModel {
  const listed = AI_REASONING_EFFORTS.filter((effort) => record.reasoningEfforts.includes(effort));
  const reasoningOptions: AiReasoningEffort[] = record.reasoning && listed.length > 0 ? listed : ["minimal"];
  const context = isFiniteNonNegative(record.context) ? record.context : DEFAULT_CONTEXT_TOKEN_LIMIT;
  return {
    ...createAiConfiguredModel(ordinal),
    apiModel: record.id,
    displayName: record.name || record.id,
    supportsImages: record.attachment === true || record.inputModalities.includes("image"),
    thinking: record.reasoning,
    thinkingLevel: record.reasoning ? coerceReasoningEffort("medium", reasoningOptions, reasoningOptions[0]) : "minimal",
    contextTokenLimit: context,
    contextTokenLimitForMaxMode: context,
    maxOutputTokens: isFiniteNonNegative(record.output) ? record.output : DEFAULT_MAX_OUTPUT_TOKENS,
    reasoningOptions,
  };
}

/** The broker address a `providers.json` text holds, empty when it has none or cannot be read. */
export function fileWebSearchBrokerBaseUrl(text: string): string {
  try {
    const file = JSON.parse(text) as unknown;
    if (isPlainObject(file) && isPlainObject(file.webSearchBroker)) return readOptionalString(file.webSearchBroker.baseUrl) ?? "";
  } catch {
    // An unreadable text holds no address.
  }
  return "";
}

export function withWebSearchBrokerBaseUrl(settings: AiSettings, baseUrl: string): AiSettings {
  return { ...settings, webSearchBroker: { ...settings.webSearchBroker, baseUrl } };
}

export type WebSearchBrokerAccess =
  | boolean
  | { allowed: boolean; username?: string | null; deviceId?: string | null; deviceTrustToken?: string | null };

/** The broker as a request may use it, given whether the remote-agent sign-in allows it. */
export function withWebSearchBrokerAccess(settings: AiSettings, access: WebSearchBrokerAccess): AiSettings {
  const allowed = typeof access === "boolean" ? access : access.allowed;
  const broker = settings.webSearchBroker;
  const bare: WebSearchBrokerSettings = {
    enabled: broker.enabled,
    baseUrl: broker.baseUrl,
    token: broker.token,
    fallbackMode: broker.fallbackMode,
  };
  if (!allowed) {
    if (!broker.enabled) return settings;
    return {
      ...settings,
      webSearchBroker: { ...bare, enabled: false, disabledReason: WEB_SEARCH_BROKER_REMOTE_AGENT_LOGIN_REQUIRED },
    };
  }
  if (!broker.enabled || typeof access === "boolean") return { ...settings, webSearchBroker: bare };
  const account: Partial<WebSearchBrokerSettings> = {};
  const username = access.username?.trim();
  const deviceId = access.deviceId?.trim();
  const trust = access.deviceTrustToken?.trim();
  if (username) account.accountUsername = username;
  if (deviceId) account.accountDeviceId = deviceId;
  if (trust) account.accountDeviceTrustToken = trust;
  return { ...settings, webSearchBroker: { ...bare, ...account } };
}

// Shapes of the backend records the interface reads, written by hand once.
// The generated wrappers in ./commands type their replies with these where a
// name is declared here; a record not declared here stays an open object.
// Features import records from this module and never declare their own.

/** The derived settings the backend reads from `providers.json`. */
export type ProviderSettings = {
  mode: string;
  baseUrl: string;
  apiKey: string;
  model: string;
  reasoningEffort: string;
  fileAccessMode: string;
};

/** Reply of `ai_read_models_config` and `ai_write_models_config`. */
export type ModelsConfigSnapshot = {
  path: string;
  rulesPath: string;
  contents: string;
  settings: ProviderSettings;
};

/** Reply of `ai_read_global_rules_file` and `ai_write_global_rules_file`. */
export type GlobalRulesFile = {
  path: string;
  contents: string;
};

/** Reply of `ai_read_user_profile` and `ai_write_user_profile`; `contents` is null when no profile exists. */
export type UserProfileFile = {
  path: string;
  contents: string | null;
};

/** Reply of `ai_fetch_provider_models`. */
export type ProviderModelList = {
  normalizedBaseUrl: string;
  models: { id: string }[];
};

/** Reply of `ai_test_model` and `ai_test_connection`. */
export type ConnectionTestResult = {
  ok: boolean;
  message: string;
  normalizedBaseUrl: string | null;
};

/** Reply of `ai_test_web_search_broker`. */
export type WebSearchBrokerTestResult = {
  ok: boolean;
  message: string;
};

export type AiWebSearchBrokerConfig = {
  enabled?: boolean | null;
  baseUrl?: string | null;
  token?: string | null;
  fallbackMode?: string | null;
  disabledReason?: string | null;
  accountUsername?: string | null;
  accountDeviceId?: string | null;
  accountDeviceTrustToken?: string | null;
};

/** One model of a provider profile; the backend reads `id`, `thinking` and `maxOutputTokens`. */
export type AiConfiguredModelConfig = {
  id?: string | null;
  thinking?: boolean | null;
  maxOutputTokens?: number | null;
};

/** One provider profile; the backend reads `id`, `type`, `webSearch` and `models`. */
export type AiConfiguredProviderConfig = {
  id?: string | null;
  type?: string | null;
  webSearch?: boolean | null;
  models?: AiConfiguredModelConfig[];
};

/**
 * The AI settings sent with every agent request and the three test
 * commands. The interface sends its whole settings record; members the
 * backend does not declare are ignored there.
 */
export type AiProviderConfig = {
  mode: string;
  baseUrl?: string | null;
  apiKey?: string | null;
  model?: string | null;
  reasoningEffort?: string | null;
  fileAccessMode?: string | null;
  selectedProviderId?: string | null;
  selectedModelId?: string | null;
  webSearchBroker?: AiWebSearchBrokerConfig | null;
  subagentConfig?: AiProviderConfig | null;
  providers?: AiConfiguredProviderConfig[];
};

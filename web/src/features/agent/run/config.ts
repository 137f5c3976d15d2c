// The AI settings as a request carries them: the web search broker access
// applied, and the subagent settings of the model marked as preferred for
// subagents.
import type { AiProviderConfig } from "../../../platform/bridge/records";
import { subagentPreferredAiSettings, WEB_SEARCH_BROKER_REMOTE_AGENT_LOGIN_REQUIRED, type AiSettings } from "../../../workbench/ai-settings/model/model";

/** What the remote agent sign-in allows the broker; until that client exists nothing is allowed. */
export type BrokerAccess = {
  allowed: boolean;
  accountUsername?: string;
  accountDeviceId?: string;
  accountDeviceTrustToken?: string;
  /** The broker address derived from the signed-in service, used while the settings hold none. */
  brokerBaseUrl?: string;
};

export const NO_BROKER_ACCESS: BrokerAccess = { allowed: false };

const TRANSIENT_BROKER_KEYS = ["disabledReason", "accountUsername", "accountDeviceId", "accountDeviceTrustToken"] as const;

function withBrokerAccess(settings: AiSettings, access: BrokerAccess): AiSettings {
  const broker = { ...settings.webSearchBroker };
  for (const key of TRANSIENT_BROKER_KEYS) delete broker[key];
  if (broker.enabled && !access.allowed) {
    return { ...settings, webSearchBroker: { ...broker, enabled: false, disabledReason: WEB_SEARCH_BROKER_REMOTE_AGENT_LOGIN_REQUIRED } };
  }
  const next: AiSettings["webSearchBroker"] = { ...broker };
  if (access.allowed) {
    for (const key of ["accountUsername", "accountDeviceId", "accountDeviceTrustToken"] as const) {
      const value = access[key]?.trim();
      if (value) next[key] = value;
    }
    if (!next.baseUrl.trim() && access.brokerBaseUrl) next.baseUrl = access.brokerBaseUrl;
  }
  return { ...settings, webSearchBroker: next };
}

/** The `config` of a request: the settings with broker access applied, plus the preferred subagent model. */
export function requestProviderConfig(settings: AiSettings, access: BrokerAccess = NO_BROKER_ACCESS): AiProviderConfig {
  const config: AiProviderConfig = { ...withBrokerAccess(settings, access) };
  const subagent = subagentPreferredAiSettings(settings);
  if (subagent) config.subagentConfig = { ...withBrokerAccess(subagent, access) };
  return config;
}

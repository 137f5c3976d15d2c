// The desktop's model selection as the remote-agent service reads and
// changes it. The revision is a hash of the state, so an update made from a
// stale view is refused instead of overwriting a newer desktop choice.
import type { AiSettings } from "../../../workbench/ai-settings/model/model";
import { fnv1a32Hex } from "./hash";

export const REMOTE_REASONING_EFFORTS = ["minimal", "low", "medium", "high", "xhigh", "max"] as const;

export type RemoteModelConfigState = {
  revision: string;
  selectedProviderId: string;
  selectedModelId: string;
  reasoningEffort: string;
  providers: {
    id: string;
    name: string;
    models: { id: string; apiModel: string; displayName: string; reasoningOptions: string[] }[];
  }[];
};

export type RemoteModelConfigUpdate = {
  revision: string;
  selectedProviderId: string;
  selectedModelId: string;
  reasoningEffort: string;
};

export type RemoteModelConfigResult = { ok: boolean; message: string; config: RemoteModelConfigState | null };

export const MODEL_CONFIG_UNAVAILABLE = "Desktop model configuration is unavailable";
export const MODEL_CONFIG_INVALID = "Desktop model configuration update is invalid";

export function buildRemoteModelConfigState(settings: AiSettings): RemoteModelConfigState {
  const body = {
    selectedProviderId: settings.selectedProviderId,
    selectedModelId: settings.selectedModelId,
    reasoningEffort: settings.reasoningEffort,
    providers: settings.providers.map((provider) => ({
      id: provider.id,
      name: provider.name,
      models: provider.models.map((model) => ({
        id: model.id,
        apiModel: model.apiModel,
        displayName: model.displayName,
        reasoningOptions: [...model.reasoningOptions],
      })),
    })),
  };
  return { revision: fnv1a32Hex(JSON.stringify(body)), ...body };
}

export function isRemoteReasoningEffort(value: string): boolean {
  return (REMOTE_REASONING_EFFORTS as readonly string[]).includes(value);
}

/**
 * Applies an update after its checks, in order: the revision, the model's
 * existence, the effort. `save` stores the new settings; when it throws, the
 * previous settings are put back through `restore` and the error propagates.
 */
export async function applyRemoteModelConfigUpdate(
  settings: AiSettings,
  update: RemoteModelConfigUpdate,
  save: (next: AiSettings) => Promise<void>,
  restore: (previous: AiSettings) => void,
): Promise<RemoteModelConfigResult> {
  const current = buildRemoteModelConfigState(settings);
  if (update.revision !== current.revision) return { ok: false, message: "Model configuration changed on the desktop", config: current };
  const provider = settings.providers.find((item) => item.id === update.selectedProviderId);
  const model = provider?.models.find((item) => item.id === update.selectedModelId);
  if (!provider || !model) return { ok: false, message: "Selected desktop model is no longer available", config: current };
  if (!(model.reasoningOptions as readonly string[]).includes(update.reasoningEffort)) {
    return { ok: false, message: "Reasoning effort is not supported by the selected model", config: current };
  }
  const next: AiSettings = {
    ...settings,
    selectedProviderId: provider.id,
    selectedModelId: model.id,
    reasoningEffort: update.reasoningEffort as AiSettings["reasoningEffort"],
  };
  try {
    await save(next);
  } catch (error) {
    restore(settings);
    throw error;
  }
  return { ok: true, message: "Desktop model configuration updated", config: buildRemoteModelConfigState(next) };
}

// The settings panel's draft of the AI settings: every edit goes through
// here, so that the panel always edits in mode "user_key", a reload keeps the
// broker fields the user is editing, and closing knows whether to save.
import type { ModelTestStatus } from "../../../workbench/ai-settings/model/editor-model";
import {
  type AiSettings,
  syncSelectedAiSettings,
  type WebSearchBrokerSettings,
} from "../../../workbench/ai-settings/model/model";

export type SaveStatus =
  | { kind: "saving" }
  | { kind: "saved" }
  | { kind: "result"; ok: boolean; message: string }
  | { kind: "error"; message: string };

export type SettingsDraftState = {
  draft: AiSettings;
  /** The broker of the last saved or received settings. */
  referenceBroker: WebSearchBrokerSettings;
  /** A save started by closing the panel is running. */
  autoSavePending: boolean;
  /** Grows on every change of the draft, so that a running model test can tell it is stale. */
  editCounter: number;
  /** Model test statuses by model key (provider id ":" model id). */
  modelTests: Readonly<Record<string, ModelTestStatus>>;
  /** The model being tested; one test at a time. */
  testingKey: string | null;
  saveStatus: SaveStatus | null;
};

/** A base URL the provider answered with, applied only while the provider still has the one the test began with. */
export type NormalizedBaseUrl = { providerId: string; from: string; to: string };

export type SettingsDraftAction =
  | { type: "edit"; update: (draft: AiSettings) => AiSettings }
  | { type: "savedSettingsChanged"; settings: AiSettings }
  | { type: "saved"; broker: WebSearchBrokerSettings }
  | { type: "closeSaveStarted" }
  | { type: "closeSaveFailed" }
  | { type: "saveStatus"; status: SaveStatus | null }
  /** A model test starts: it counts as a change, so that an earlier test's reply is stale. */
  | { type: "testStarted"; key: string; model: string }
  /** A test's reply, taken only when the draft did not change since `editCounter`. */
  | { type: "testSettled"; key: string; editCounter: number; status: ModelTestStatus; baseUrl?: NormalizedBaseUrl };

export function settingsWithByokMode(settings: AiSettings): AiSettings {
  return settings.mode === "user_key" ? settings : { ...settings, mode: "user_key" };
}

/** The broker fields the panel edits are the same. */
export function webSearchBrokerSettingsEqual(a: WebSearchBrokerSettings, b: WebSearchBrokerSettings): boolean {
  return a.enabled === b.enabled && a.token === b.token && a.fallbackMode === b.fallbackMode;
}

/** `next`, with the draft's broker edits kept when the draft's broker differs from the reference. */
export function preserveEditableWebSearchBrokerSettings(
  next: AiSettings,
  draft: AiSettings,
  reference: WebSearchBrokerSettings,
): AiSettings {
  if (webSearchBrokerSettingsEqual(draft.webSearchBroker, reference)) return next;
  const { enabled, token, fallbackMode } = draft.webSearchBroker;
  return { ...next, webSearchBroker: { ...next.webSearchBroker, enabled, token, fallbackMode } };
}

export function initialSettingsDraftState(saved: AiSettings): SettingsDraftState {
  return {
    draft: settingsWithByokMode(saved),
    referenceBroker: saved.webSearchBroker,
    autoSavePending: false,
    editCounter: 0,
    modelTests: {},
    testingKey: null,
    saveStatus: null,
  };
}

function withBaseUrl(draft: AiSettings, change: NormalizedBaseUrl): AiSettings | null {
  const provider = draft.providers.find((p) => p.id === change.providerId);
  if (!provider || change.to === "" || change.to === change.from || provider.baseUrl !== change.from) return null;
  return {
    ...draft,
    providers: draft.providers.map((p) => (p === provider ? { ...p, baseUrl: change.to } : p)),
  };
}

export function settingsDraftReducer(state: SettingsDraftState, action: SettingsDraftAction): SettingsDraftState {
  switch (action.type) {
    case "edit":
      return {
        ...state,
        draft: settingsWithByokMode(syncSelectedAiSettings(action.update(state.draft))),
        editCounter: state.editCounter + 1,
        modelTests: {},
        testingKey: null,
        saveStatus: null,
      };
    case "savedSettingsChanged":
      return {
        ...state,
        draft: settingsWithByokMode(preserveEditableWebSearchBrokerSettings(action.settings, state.draft, state.referenceBroker)),
        referenceBroker: action.settings.webSearchBroker,
        autoSavePending: false,
        editCounter: state.editCounter + 1,
        modelTests: {},
        testingKey: null,
      };
    case "saveStatus":
      return { ...state, saveStatus: action.status };
    case "testStarted":
      return {
        ...state,
        editCounter: state.editCounter + 1,
        testingKey: action.key,
        modelTests: { ...state.modelTests, [action.key]: { kind: "testing", model: action.model } },
      };
    case "testSettled": {
      if (action.editCounter !== state.editCounter) return state;
      const replaced = action.baseUrl ? withBaseUrl(state.draft, action.baseUrl) : null;
      return {
        ...state,
        ...(replaced ? { draft: replaced, saveStatus: null } : {}),
        testingKey: null,
        modelTests: { ...state.modelTests, [action.key]: action.status },
      };
    }
    case "saved":
      return { ...state, referenceBroker: action.broker };
    case "closeSaveStarted":
      return { ...state, autoSavePending: true };
    case "closeSaveFailed":
      return { ...state, autoSavePending: false };
  }
}

/** Closing saves the whole draft only when the broker fields changed and no such save runs. */
export function needsSaveOnClose(state: SettingsDraftState): boolean {
  return !state.autoSavePending && !webSearchBrokerSettingsEqual(state.draft.webSearchBroker, state.referenceBroker);
}

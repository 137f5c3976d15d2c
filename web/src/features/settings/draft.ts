// The settings panel's draft of the AI settings: every edit goes through
// here, so that the panel always edits in mode "user_key", a reload keeps the
// broker fields the user is editing, and closing knows whether to save.
import {
  type AiSettings,
  syncSelectedAiSettings,
  type WebSearchBrokerSettings,
} from "../ai-settings/model";

export type SettingsDraftState = {
  draft: AiSettings;
  /** The broker of the last saved or received settings. */
  referenceBroker: WebSearchBrokerSettings;
  /** A save started by closing the panel is running. */
  autoSavePending: boolean;
  /** Grows on every change of the draft, so that a running model test can tell it is stale. */
  editCounter: number;
};

export type SettingsDraftAction =
  | { type: "edit"; update: (draft: AiSettings) => AiSettings }
  | { type: "savedSettingsChanged"; settings: AiSettings }
  | { type: "saved"; broker: WebSearchBrokerSettings }
  | { type: "closeSaveStarted" }
  | { type: "closeSaveFailed" }
  /** Counts as a change without changing the draft (a model test starting). */
  | { type: "touch" };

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
  };
}

export function settingsDraftReducer(state: SettingsDraftState, action: SettingsDraftAction): SettingsDraftState {
  switch (action.type) {
    case "edit":
      return {
        ...state,
        draft: settingsWithByokMode(syncSelectedAiSettings(action.update(state.draft))),
        editCounter: state.editCounter + 1,
      };
    case "touch":
      return { ...state, editCounter: state.editCounter + 1 };
    case "savedSettingsChanged":
      return {
        draft: settingsWithByokMode(preserveEditableWebSearchBrokerSettings(action.settings, state.draft, state.referenceBroker)),
        referenceBroker: action.settings.webSearchBroker,
        autoSavePending: false,
        editCounter: state.editCounter + 1,
      };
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

// Local-storage keys of the interface preferences.
export const THEME_KEY = "brackwen.theme";
export const KEYMAP_PRESET_KEY = "brackwen.keymapPreset";
export const AUTO_AI_CONTEXT_KEY = "brackwen.autoAiContext";
export const LEGACY_SHOW_AI_CONTEXT_SUMMARY_KEY = "brackwen.showAiContextSummary";
export const CONFIG_VERSION_KEY = "brackwen.configVersion";
export const AI_SETTINGS_KEY = "brackwen.aiSettings";

export const CURRENT_CONFIG_VERSION = 1;

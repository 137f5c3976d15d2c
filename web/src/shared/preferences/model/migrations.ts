import { isPlainObject, readStoredText, removeStoredValue, writeStoredText } from "../../../platform/storage";
import { AI_SETTINGS_KEY, CONFIG_VERSION_KEY, CURRENT_CONFIG_VERSION } from "./keys";

/** The stored version read from its leading decimal digits ("1x" is 1); 0 when none. */
export function readConfigVersion(): number {
  const text = readStoredText(CONFIG_VERSION_KEY);
  if (text === null) return 0;
  const parsed = Number.parseInt(text, 10);
  return Number.isNaN(parsed) ? 0 : parsed;
}

const KEPT_AI_SETTINGS_FIELDS = ["mode", "baseUrl", "model", "reasoningEffort"] as const;

/** Keeps only the harmless fields of the older AI settings record; the API key goes. */
export function migrateAiSettingsV1(): void {
  const text = readStoredText(AI_SETTINGS_KEY);
  if (text === null) return;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    removeStoredValue(AI_SETTINGS_KEY);
    return;
  }
  if (parsed === null) {
    removeStoredValue(AI_SETTINGS_KEY);
    return;
  }
  const kept: Record<string, unknown> = {};
  if (isPlainObject(parsed)) {
    for (const field of KEPT_AI_SETTINGS_FIELDS) {
      if (Object.hasOwn(parsed, field)) kept[field] = parsed[field];
    }
  }
  writeStoredText(AI_SETTINGS_KEY, JSON.stringify(kept));
}

/** Brings stored data to the current version; run once by the main window before the shell. */
export function runConfigMigrations(): void {
  const version = readConfigVersion();
  if (version >= CURRENT_CONFIG_VERSION) return;
  if (version < 1) migrateAiSettingsV1();
  writeStoredText(CONFIG_VERSION_KEY, String(CURRENT_CONFIG_VERSION));
}

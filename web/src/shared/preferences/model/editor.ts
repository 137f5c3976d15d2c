import { readStoredText, writeStoredText } from "../../../platform/storage";
import { AUTO_AI_CONTEXT_KEY, KEYMAP_PRESET_KEY, LEGACY_SHOW_AI_CONTEXT_SUMMARY_KEY } from "./keys";

export const DEFAULT_KEYMAP_PRESET = "default";

/** The editors always start with the default keymap; a stored preset is not read back. */
export function readInitialKeymapPreset(): string {
  return DEFAULT_KEYMAP_PRESET;
}

export function saveKeymapPreset(preset: string): void {
  writeStoredText(KEYMAP_PRESET_KEY, preset);
}

/**
 * Automatic sending of the editor context is always off. A stored "true" (or
 * the older summary switch) is rewritten so it no longer reads as on.
 */
export function readInitialAutoAiContext(): false {
  if (readStoredText(AUTO_AI_CONTEXT_KEY) === "true" || readStoredText(LEGACY_SHOW_AI_CONTEXT_SUMMARY_KEY) === "true") {
    saveAutoAiContext();
  }
  return false;
}

export function saveAutoAiContext(): void {
  writeStoredText(AUTO_AI_CONTEXT_KEY, "false");
}

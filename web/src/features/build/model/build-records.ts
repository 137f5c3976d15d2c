// Stored choices of the build panels: the Keil installation directory, and per
// workspace the build control's provider and each adapter's project, profile
// and target. Unreadable or malformed values fall back to nothing stored.

import { isPlainObject, readStoredText, writeStoredJson, writeStoredText } from "../../../platform/storage";

export const KEIL_DIRECTORY_STORAGE_KEY = "brackwen.keilBuild.directory";
export const BUILD_PREFERENCES_PREFIX = "brackwen.unifiedBuild.";
export const QT_BUILD_PROFILES = ["Debug", "Profile", "Release"] as const;
export type QtBuildProfile = (typeof QT_BUILD_PROFILES)[number];

export type BuildSelection = { projectFile?: string; profile?: QtBuildProfile; target?: string };
export type UnifiedBuildPreferences = { providerKey?: string; selections: Record<string, BuildSelection> };

export function isQtBuildProfile(value: unknown): value is QtBuildProfile {
  return typeof value === "string" && (QT_BUILD_PROFILES as readonly string[]).includes(value);
}

export function buildPreferencesKey(workspacePath: string): string {
  return BUILD_PREFERENCES_PREFIX + encodeURIComponent(workspacePath);
}

function parseJsonText(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

/** Keeps what is well formed: a selection must be an object, a profile one of the three, the rest texts. */
export function parseUnifiedBuildPreferences(text: string | null): UnifiedBuildPreferences {
  const value = parseJsonText(text);
  if (!isPlainObject(value)) return { selections: {} };
  const preferences: UnifiedBuildPreferences = { selections: {} };
  if (typeof value.providerKey === "string") preferences.providerKey = value.providerKey;
  const selections = isPlainObject(value.selections) ? value.selections : {};
  for (const [key, stored] of Object.entries(selections)) {
    if (!isPlainObject(stored)) continue;
    const selection: BuildSelection = {};
    if (typeof stored.projectFile === "string") selection.projectFile = stored.projectFile;
    if (isQtBuildProfile(stored.profile)) selection.profile = stored.profile;
    if (typeof stored.target === "string") selection.target = stored.target;
    preferences.selections[key] = selection;
  }
  return preferences;
}

export function readUnifiedBuildPreferences(workspacePath: string): UnifiedBuildPreferences {
  return parseUnifiedBuildPreferences(readStoredText(buildPreferencesKey(workspacePath)));
}

/** A full or refused storage keeps the previous choice; the build still runs. */
export function writeUnifiedBuildPreferences(workspacePath: string, preferences: UnifiedBuildPreferences): void {
  writeStoredJson(buildPreferencesKey(workspacePath), preferences);
}

export function readKeilDirectory(): string {
  return readStoredText(KEIL_DIRECTORY_STORAGE_KEY) ?? "";
}

export function writeKeilDirectory(directory: string): void {
  writeStoredText(KEIL_DIRECTORY_STORAGE_KEY, directory);
}

/** Request fields that are empty are left out rather than sent as "". */
export function withoutEmptyFields<T extends Record<string, unknown>>(request: T, fields: readonly (keyof T)[]): Partial<T> {
  const result: Partial<T> = { ...request };
  for (const field of fields) if (result[field] === "") delete result[field];
  return result;
}

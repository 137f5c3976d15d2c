// Plugin configuration values: where a section's values live in local
// storage, how they are read and written, and how a field shows and reads
// its value. Nothing but these panels reads the values.
import { isPlainObject, readStoredText, removeStoredValue, writeStoredText } from "../../../platform/storage";
import type { PluginConfigurationContribution, PluginConfigurationProperty } from "./plugin-state";

export const PLUGIN_CONFIGURATION_KEY_PREFIX = "brackwen.pluginConfiguration.";

export function pluginConfigurationStorageKey(pluginId: string, scope: string | undefined, workspacePath: string | null): string {
  const part = scope === "workspace" ? (workspacePath ? encodeURIComponent(workspacePath) : "no-workspace") : "global";
  return `${PLUGIN_CONFIGURATION_KEY_PREFIX}${pluginId}.${part}`;
}

export type PluginConfigurationValues = Record<string, unknown>;

// Values written in this session, kept even when the storage refused them
// (full or disabled), so an edit is not lost while the page lives.
const sessionValues = new Map<string, PluginConfigurationValues>();

/** The stored object under `key`; nothing stored, unparsable text or a non-object reads as {}. */
export function readPluginConfiguration(key: string): PluginConfigurationValues {
  const kept = sessionValues.get(key);
  if (kept) return { ...kept };
  const text = readStoredText(key) ?? "{}";
  try {
    const value = JSON.parse(text) as unknown;
    return isPlainObject(value) ? value : {};
  } catch {
    return {};
  }
}

/** Writes the whole object; a storage that refuses the write keeps it for the session. */
export function writePluginConfiguration(key: string, values: PluginConfigurationValues): void {
  sessionValues.set(key, { ...values });
  writeStoredText(key, JSON.stringify(values));
}

export function resetPluginConfiguration(key: string): void {
  sessionValues.delete(key);
  removeStoredValue(key);
}

/** For tests: forget what this session wrote. */
export function clearPluginConfigurationSession(): void {
  sessionValues.clear();
}

/** The properties in `order` (absent counts as 0), manifest order kept for equal orders. */
export function sortedConfigurationFields(
  configuration: Pick<PluginConfigurationContribution, "properties">,
): [string, PluginConfigurationProperty][] {
  const entries = Object.entries(configuration.properties ?? {});
  return entries
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => (a.entry[1].order ?? 0) - (b.entry[1].order ?? 0) || a.index - b.index)
    .map(({ entry }) => entry);
}

/** A `schema` without `properties` cannot be edited here. */
export function hasExternalSchemaOnly(configuration: PluginConfigurationContribution): boolean {
  return configuration.schema !== undefined && configuration.schema !== null && !configuration.properties;
}

export type PluginConfigurationFieldKind = "boolean" | "enum" | "number" | "json" | "text";

export function configurationFieldKind(property: PluginConfigurationProperty): PluginConfigurationFieldKind {
  switch (property.type) {
    case "boolean":
      return "boolean";
    case "string":
      return Array.isArray(property.enum) ? "enum" : "text";
    case "number":
    case "integer":
      return "number";
    case "array":
    case "object":
      return "json";
    default:
      return "text";
  }
}

/** The stored value, else the property's default. */
export function configurationFieldValue(values: PluginConfigurationValues, name: string, property: PluginConfigurationProperty): unknown {
  return Object.prototype.hasOwnProperty.call(values, name) ? values[name] : property.default;
}

/** A text value as it is; any other value (or an empty list or object) as JSON indented by two spaces. */
export function formatJsonValue(value: unknown, type: "array" | "object"): string {
  if (typeof value === "string") return value;
  const shown = value === undefined || value === null ? (type === "array" ? [] : {}) : value;
  return JSON.stringify(shown, null, 2) ?? "";
}

/** The parsed JSON when it has the property's shape; otherwise the typed text itself. */
export function parseJsonValue(text: string, type: "array" | "object"): unknown {
  try {
    const value = JSON.parse(text) as unknown;
    if (type === "array" ? Array.isArray(value) : isPlainObject(value)) return value;
  } catch {
    // An unfinished value stays text until it parses.
  }
  return text;
}

/** The values with the property set, or removed when `value` is undefined (an emptied number). */
export function withConfigurationValue(values: PluginConfigurationValues, name: string, value: unknown): PluginConfigurationValues {
  const next = { ...values };
  if (value === undefined) delete next[name];
  else next[name] = value;
  return next;
}

/** A number input's text as the value to store: undefined (remove) when emptied or not a number. */
export function numberFieldValue(text: string): number | undefined {
  if (text.trim() === "") return undefined;
  const value = Number(text);
  return Number.isFinite(value) ? value : undefined;
}

/** What a control shows for a value of another type. */
export function textFieldText(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function numberFieldText(value: unknown): string {
  return typeof value === "number" && Number.isFinite(value) ? String(value) : "";
}

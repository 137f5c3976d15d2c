// Key lookup, placeholders, locale choice and status-message objects. Plain
// TypeScript: no React here, so the rules can be tested as tables.
import { readStoredText, writeStoredText } from "../../../platform/storage";
import { enUS, zhCN } from "./messages";
import { enUSPlurals, type PluralEntry } from "./messages/plurals";

export const SUPPORTED_LOCALES = ["zh-CN", "en-US"] as const;
export type Locale = (typeof SUPPORTED_LOCALES)[number];
export const DEFAULT_LOCALE: Locale = "zh-CN";
export const LOCALE_STORAGE_KEY = "brackwen.locale";

export const translations: Record<Locale, Record<string, string>> = {
  "zh-CN": zhCN,
  "en-US": enUS,
};

export type MessageParams = Record<string, unknown>;

/** Count-dependent forms per locale; a locale without entries always uses its table text. */
export const pluralTables: Record<Locale, Readonly<Record<string, PluralEntry>>> = {
  "zh-CN": {},
  "en-US": enUSPlurals,
};

const pluralRules = new Map<Locale, Intl.PluralRules>();

function pluralCategory(locale: Locale, value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return "other";
  let rules = pluralRules.get(locale);
  if (!rules) {
    rules = new Intl.PluralRules(locale);
    pluralRules.set(locale, rules);
  }
  return rules.select(value);
}

/** The form of a text that the counts among the parameters call for, else the text itself. */
export function pluralText(locale: Locale, key: string, text: string, params?: MessageParams): string {
  const entry = pluralTables[locale]?.[key];
  if (!entry || !params) return text;
  const choice = (entry.params ?? ["count"]).map((name) => pluralCategory(locale, params[name])).join("|");
  return Object.hasOwn(entry.forms, choice) ? entry.forms[choice] : text;
}

export function isSupportedLocale(value: unknown): value is Locale {
  return typeof value === "string" && (SUPPORTED_LOCALES as readonly string[]).includes(value);
}

/** The stored locale when it is exactly a supported one, else Chinese. */
export function readInitialLocale(): Locale {
  const stored = readStoredText(LOCALE_STORAGE_KEY);
  return isSupportedLocale(stored) ? stored : DEFAULT_LOCALE;
}

export function storeLocale(locale: Locale): void {
  writeStoredText(LOCALE_STORAGE_KEY, locale);
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

export function fillPlaceholders(text: string, params?: MessageParams): string {
  return text.replace(PLACEHOLDER, (_match, name: string) => {
    const value = params?.[name];
    return value === undefined || value === null ? "" : String(value);
  });
}

/** The names of the placeholders of a text, in order of first appearance. */
export function placeholderNames(text: string): string[] {
  const names: string[] = [];
  for (const match of text.matchAll(PLACEHOLDER)) {
    if (!names.includes(match[1])) names.push(match[1]);
  }
  return names;
}

export function translate(locale: Locale, key: string, params?: MessageParams): string {
  const table = translations[locale] ?? translations[DEFAULT_LOCALE];
  const text = Object.hasOwn(table, key)
    ? pluralText(locale, key, table[key], params)
    : Object.hasOwn(translations[DEFAULT_LOCALE], key)
      ? translations[DEFAULT_LOCALE][key]
      : key;
  return fillPlaceholders(text, params);
}

export type TranslationMessage = { type: "translation"; key: string; params?: MessageParams };
export type ErrorMessage = { type: "error"; text: string };
export type TextMessage = { type: string; text: string };
export type StatusMessage = TranslationMessage | ErrorMessage | TextMessage;

export function i18nMessage(key: string, params?: MessageParams): TranslationMessage {
  return params === undefined ? { type: "translation", key } : { type: "translation", key, params };
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  try {
    return String(error);
  } catch {
    return "";
  }
}

export function errorI18nMessage(error: unknown): ErrorMessage {
  return { type: "error", text: errorText(error) };
}

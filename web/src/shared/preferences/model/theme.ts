import { readStoredText, writeStoredText } from "../../../platform/storage";
import { THEME_KEY } from "./keys";

export const THEMES = ["classic", "warm", "fresh", "deep"] as const;
export type Theme = (typeof THEMES)[number];
export const DEFAULT_THEME: Theme = "classic";

// Names of earlier releases, stored again under their current name.
const RENAMED_THEMES: Record<string, Theme> = { vivid: "fresh", sunny: "classic" };

export function isTheme(value: unknown): value is Theme {
  return typeof value === "string" && (THEMES as readonly string[]).includes(value);
}

export function readInitialTheme(): Theme {
  const stored = readStoredText(THEME_KEY);
  if (stored !== null && Object.hasOwn(RENAMED_THEMES, stored)) {
    const renamed = RENAMED_THEMES[stored];
    writeStoredText(THEME_KEY, renamed);
    return renamed;
  }
  return isTheme(stored) ? stored : DEFAULT_THEME;
}

/** Shows the theme (the style sheet keys on `data-theme`) and stores it. */
export function applyTheme(theme: Theme): void {
  if (typeof document !== "undefined") {
    const root = document.documentElement;
    if (theme === "classic") root.removeAttribute("data-theme");
    else root.setAttribute("data-theme", theme);
  }
  writeStoredText(THEME_KEY, theme);
}

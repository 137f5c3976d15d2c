import { applyTheme, readInitialTheme, runConfigMigrations } from "./shared/preferences/model";

export type WindowKind = "main" | "completion-toast";

/** Which window this page is, decided once from the address. */
export function readWindowKind(search: string): WindowKind {
  return new URLSearchParams(search).get("brackwenWindow") === "completion-toast" ? "completion-toast" : "main";
}

/**
 * Start-up work before anything renders: the notification window only shows
 * the stored theme; the main window brings stored data to the current version.
 */
export function prepareWindow(kind: WindowKind): void {
  if (kind === "completion-toast") applyTheme(readInitialTheme());
  else runConfigMigrations();
}

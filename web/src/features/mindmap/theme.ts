// The map's "Brackwen" theme, built from the interface's style variables so
// that the map follows the light and dark interface themes.
import type { Theme } from "mind-elixir";

/** Reads one style variable; an empty text means it is unset. */
export type StyleVariableReader = (name: string) => string;

export const MIND_MAP_BRANCH_PALETTE_TAIL = ["#0f9f8f", "#7c3aed", "#d97706", "#dc2626", "#0891b2"];

/** The interface's primary colour, "#2563eb" when unset. */
export function primaryColour(read: StyleVariableReader): string {
  return read("--primary").trim() || "#2563eb";
}

export function buildMindMapTheme(read: StyleVariableReader): Theme {
  const variable = (name: string, fallback: string) => read(name).trim() || fallback;
  const main = primaryColour(read);
  const background = variable("--editor-bg", "#fbfdff");
  const text = variable("--editor-text", "#182235");
  const border = variable("--border", "#cfdae8");
  const panel = variable("--card-2", background);
  return {
    name: "Brackwen",
    palette: [main, ...MIND_MAP_BRANCH_PALETTE_TAIL],
    cssVar: {
      "--main-color": main,
      "--main-bgcolor": background,
      "--main-bgcolor-transparent": "transparent",
      "--color": text,
      "--bgcolor": background,
      "--selected": main,
      "--accent-color": main,
      "--root-color": "#ffffff",
      "--root-bgcolor": main,
      "--root-border-color": main,
      "--panel-color": text,
      "--panel-bgcolor": panel,
      "--panel-border-color": border,
    },
  };
}

/** Style variables as the document root currently resolves them. */
export function documentStyleVariables(): StyleVariableReader {
  const style = getComputedStyle(document.documentElement);
  return (name) => style.getPropertyValue(name);
}

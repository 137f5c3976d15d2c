// The emulator's colours come from the interface's style variables, so a
// terminal follows the light and dark themes; each entry has a default for
// pages whose style sheet does not define it.

export type TerminalTheme = {
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent: string;
  selectionBackground: string;
  scrollbarSliderBackground: string;
  scrollbarSliderHoverBackground: string;
  scrollbarSliderActiveBackground: string;
  black: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  white: string;
  brightBlack: string;
  brightRed: string;
  brightGreen: string;
  brightYellow: string;
  brightBlue: string;
  brightMagenta: string;
  brightCyan: string;
  brightWhite: string;
};

/** Reads a style variable's value ("" when unset). */
export type StyleVariableReader = (name: string) => string;

const PALETTE: readonly (readonly [keyof TerminalTheme, string, string])[] = [
  ["black", "--terminal-black", "#152033"],
  ["red", "--terminal-red", "#b42318"],
  ["green", "--terminal-green", "#15803d"],
  ["yellow", "--terminal-yellow", "#a16207"],
  ["blue", "--terminal-blue", "#2563eb"],
  ["magenta", "--terminal-magenta", "#7c3aed"],
  ["cyan", "--terminal-cyan", "#0e7490"],
  ["white", "--terminal-white", "#f7fafe"],
  ["brightBlack", "--terminal-bright-black", "#718096"],
  ["brightRed", "--terminal-bright-red", "#dc2626"],
  ["brightGreen", "--terminal-bright-green", "#16a34a"],
  ["brightYellow", "--terminal-bright-yellow", "#ca8a04"],
  ["brightBlue", "--terminal-bright-blue", "#1d4ed8"],
  ["brightMagenta", "--terminal-bright-magenta", "#9333ea"],
  ["brightCyan", "--terminal-bright-cyan", "#0891b2"],
  ["brightWhite", "--terminal-bright-white", "#ffffff"],
];

/** "#rgb" and "#rrggbb" become `rgba(r, g, b, alpha)`; any other colour text is returned as it is. */
export function withAlpha(color: string, alpha: number): string {
  const match = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color.trim());
  if (!match) return color;
  const hex = match[1].length === 3 ? [...match[1]].map((digit) => digit + digit).join("") : match[1];
  const [r, g, b] = [0, 2, 4].map((offset) => Number.parseInt(hex.slice(offset, offset + 2), 16));
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

export function buildTerminalTheme(read: StyleVariableReader): TerminalTheme {
  const value = (name: string, fallback: string) => read(name).trim() || fallback;
  const background = value("--terminal-bg", "#fbfdff");
  const foreground = value("--terminal-text", "#182235");
  const theme = {
    background,
    foreground,
    cursor: value("--terminal-cursor", "#152033"),
    cursorAccent: background,
    selectionBackground: value("--terminal-selection", "rgba(37, 99, 235, 0.18)"),
    scrollbarSliderBackground: withAlpha(foreground, 0.2),
    scrollbarSliderHoverBackground: withAlpha(foreground, 0.4),
    scrollbarSliderActiveBackground: withAlpha(foreground, 0.5),
  } as TerminalTheme;
  for (const [key, name, fallback] of PALETTE) theme[key] = value(name, fallback);
  return theme;
}

/** The variables as the document's root element resolves them now. */
export function documentStyleReader(root: Element): StyleVariableReader {
  const style = getComputedStyle(root);
  return (name) => style.getPropertyValue(name);
}

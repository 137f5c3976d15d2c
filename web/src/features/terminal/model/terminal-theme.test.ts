import { describe, expect, it } from "vitest";
import { buildTerminalTheme, withAlpha } from "./terminal-theme";

const reader = (values: Record<string, string>) => (name: string) => values[name] ?? "";

describe("buildTerminalTheme", () => {
  it.each([
    ["background", {}, "#fbfdff"],
    ["cursorAccent", {}, "#fbfdff"],
    ["foreground", {}, "#182235"],
    ["cursor", {}, "#152033"],
    ["selectionBackground", {}, "rgba(37, 99, 235, 0.18)"],
    ["black", {}, "#152033"],
    ["yellow", {}, "#a16207"],
    ["white", {}, "#f7fafe"],
    ["brightBlack", {}, "#718096"],
    ["brightWhite", {}, "#ffffff"],
    ["scrollbarSliderBackground", {}, "rgba(24, 34, 53, 0.2)"],
    ["scrollbarSliderHoverBackground", {}, "rgba(24, 34, 53, 0.4)"],
    ["scrollbarSliderActiveBackground", {}, "rgba(24, 34, 53, 0.5)"],
    ["background", { "--terminal-bg": " #101010 " }, "#101010"],
    ["cursorAccent", { "--terminal-bg": "#101010" }, "#101010"],
    ["foreground", { "--terminal-text": "#eee" }, "#eee"],
    ["scrollbarSliderBackground", { "--terminal-text": "#eee" }, "rgba(238, 238, 238, 0.2)"],
    ["scrollbarSliderActiveBackground", { "--terminal-text": "white" }, "white"],
    ["brightMagenta", { "--terminal-bright-magenta": "#123456" }, "#123456"],
    ["cyan", { "--terminal-cyan": "   " }, "#0e7490"],
  ] as const)("%s with %j is %s", (entry, variables, expected) => {
    expect(buildTerminalTheme(reader(variables))[entry]).toBe(expected);
  });

  it("fills all sixteen palette colours", () => {
    const theme = buildTerminalTheme(reader({}));
    const palette = Object.entries(theme).filter(([key]) => !/background|foreground|cursor|scrollbar|selection/i.test(key));
    expect(palette).toHaveLength(16);
    expect(palette.every(([, value]) => /^#[0-9a-f]{6}$/.test(value))).toBe(true);
  });
});

describe("withAlpha", () => {
  it.each([
    ["#abc", 0.4, "rgba(170, 187, 204, 0.4)"],
    ["#aabbcc", 0.2, "rgba(170, 187, 204, 0.2)"],
    ["#AABBCC", 0.5, "rgba(170, 187, 204, 0.5)"],
    ["#abcd", 0.2, "#abcd"],
    ["rgb(1, 2, 3)", 0.2, "rgb(1, 2, 3)"],
    ["teal", 0.2, "teal"],
    ["#ggg", 0.2, "#ggg"],
  ])("%s at %s is %s", (color, alpha, expected) => {
    expect(withAlpha(color, alpha)).toBe(expected);
  });
});

import { afterEach, describe, expect, it } from "vitest";
import {
  AI_SETTINGS_KEY,
  applyTheme,
  AUTO_AI_CONTEXT_KEY,
  CONFIG_VERSION_KEY,
  KEYMAP_PRESET_KEY,
  LEGACY_SHOW_AI_CONTEXT_SUMMARY_KEY,
  readConfigVersion,
  readInitialAutoAiContext,
  readInitialKeymapPreset,
  readInitialTheme,
  runConfigMigrations,
  saveKeymapPreset,
  THEME_KEY,
} from ".";

afterEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});

describe("theme", () => {
  it.each([
    [null, "classic", null],
    ["vivid", "fresh", "fresh"],
    ["sunny", "classic", "classic"],
    ["warm", "warm", "warm"],
    ["deep", "deep", "deep"],
    ["Deep", "classic", "Deep"],
    ["", "classic", ""],
  ])("stored %j starts as %s and leaves %j stored", (stored, theme, after) => {
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    expect(readInitialTheme()).toBe(theme);
    expect(localStorage.getItem(THEME_KEY)).toBe(after);
  });

  it("shows classic without the attribute and other themes with it", () => {
    applyTheme("warm");
    expect(document.documentElement.getAttribute("data-theme")).toBe("warm");
    expect(localStorage.getItem(THEME_KEY)).toBe("warm");
    applyTheme("classic");
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
    expect(localStorage.getItem(THEME_KEY)).toBe("classic");
  });
});

describe("editor preferences", () => {
  it("start with the default keymap whatever is stored", () => {
    localStorage.setItem(KEYMAP_PRESET_KEY, "vscode");
    expect(readInitialKeymapPreset()).toBe("default");
    saveKeymapPreset("emacs");
    expect(localStorage.getItem(KEYMAP_PRESET_KEY)).toBe("emacs");
  });

  it.each([
    [AUTO_AI_CONTEXT_KEY, "true", "false"],
    [LEGACY_SHOW_AI_CONTEXT_SUMMARY_KEY, "true", "false"],
    [LEGACY_SHOW_AI_CONTEXT_SUMMARY_KEY, "yes", null],
  ])("%s %j: the switch is off and the stored value becomes %j", (key, value, stored) => {
    localStorage.setItem(key, value);
    expect(readInitialAutoAiContext()).toBe(false);
    expect(localStorage.getItem(AUTO_AI_CONTEXT_KEY)).toBe(stored);
  });
});

describe("configuration migration", () => {
  it.each([
    [null, 0],
    ["0", 0],
    ["abc", 0],
    ["1", 1],
    ["1x", 1],
    [" 2", 2],
    ["-3", -3],
  ])("version text %j reads as %d", (text, version) => {
    if (text !== null) localStorage.setItem(CONFIG_VERSION_KEY, text);
    expect(readConfigVersion()).toBe(version);
  });

  it.each([
    ["0", "1", true],
    ["abc", "1", true],
    ["1", "1", false],
    ["2", "2", false],
  ])("version %j becomes %j (migrated: %s)", (version, after, migrated) => {
    localStorage.setItem(CONFIG_VERSION_KEY, version);
    localStorage.setItem(AI_SETTINGS_KEY, JSON.stringify({ mode: "byok", apiKey: "sk-secret" }));
    runConfigMigrations();
    expect(localStorage.getItem(CONFIG_VERSION_KEY)).toBe(after);
    expect(localStorage.getItem(AI_SETTINGS_KEY)!.includes("sk-secret")).toBe(!migrated);
  });

  it.each([
    [
      JSON.stringify({ mode: "byok", baseUrl: "https://api.example/v1", apiKey: "sk-secret", model: "m1", extra: 1 }),
      JSON.stringify({ mode: "byok", baseUrl: "https://api.example/v1", model: "m1" }),
    ],
    [JSON.stringify({ reasoningEffort: "high", apiKey: "k" }), JSON.stringify({ reasoningEffort: "high" })],
    ["{", null],
    ["null", null],
    ["[1,2]", "{}"],
  ])("stored AI settings %s become %s", (stored, after) => {
    localStorage.setItem(AI_SETTINGS_KEY, stored);
    runConfigMigrations();
    expect(localStorage.getItem(AI_SETTINGS_KEY)).toBe(after);
    expect(localStorage.getItem(CONFIG_VERSION_KEY)).toBe("1");
  });

  it("does nothing to absent AI settings", () => {
    runConfigMigrations();
    expect(localStorage.getItem(AI_SETTINGS_KEY)).toBeNull();
    expect(localStorage.getItem(CONFIG_VERSION_KEY)).toBe("1");
  });

  it("survives a storage that throws on every access", () => {
    const original = Object.getOwnPropertyDescriptor(window, "localStorage")!;
    const throwing = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
      removeItem: () => {
        throw new Error("denied");
      },
    };
    Object.defineProperty(window, "localStorage", { configurable: true, value: throwing });
    try {
      expect(() => runConfigMigrations()).not.toThrow();
      expect(readInitialTheme()).toBe("classic");
      expect(() => applyTheme("deep")).not.toThrow();
      expect(readInitialAutoAiContext()).toBe(false);
    } finally {
      Object.defineProperty(window, "localStorage", original);
    }
  });
});

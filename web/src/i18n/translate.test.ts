import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { messageTableParts } from "./messages";
import {
  errorI18nMessage,
  i18nMessage,
  LOCALE_STORAGE_KEY,
  placeholderNames,
  readInitialLocale,
  translate,
  translations,
} from "./translate";
import { formatMessageText } from "./format";

const inventory: string[] = JSON.parse(
  readFileSync(resolve(__dirname, "../../../contracts/i18n-keys.json"), "utf8"),
);

afterEach(() => localStorage.clear());

describe("locale choice", () => {
  it.each([
    [null, "zh-CN"],
    ["en-US", "en-US"],
    ["zh-CN", "zh-CN"],
    ["en", "zh-CN"],
    ["EN-US", "zh-CN"],
    ["", "zh-CN"],
  ])("stored %j starts in %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem(LOCALE_STORAGE_KEY, stored);
    expect(readInitialLocale()).toBe(expected);
    // An unsupported value is left in place.
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe(stored);
  });

  it("falls back to Chinese when storage cannot be read", () => {
    const original = Object.getOwnPropertyDescriptor(window, "localStorage")!;
    Object.defineProperty(window, "localStorage", {
      configurable: true,
      get() {
        throw new Error("SecurityError");
      },
    });
    try {
      expect(readInitialLocale()).toBe("zh-CN");
    } finally {
      Object.defineProperty(window, "localStorage", original);
    }
  });
});

describe("translate", () => {
  it.each([
    ["en-US", "status.updateAvailable", { version: "1.2.0" }, "Update 1.2.0 is available"],
    ["zh-CN", "status.updateAvailable", { version: "1.2.0" }, "发现新版本 1.2.0"],
    ["zh-CN", "status.addedAgentContext", { name: "main.c" }, "已添加到 Agent Chat：main.c"],
    ["en-US", "dialog.confirm", undefined, "OK"],
    ["zh-CN", "dialog.confirm", undefined, "确定"],
    ["en-US", "status.webMeta", { url: "https://a.example/" }, "Web page | https://a.example/"],
    ["en-US", "topbar.navigateBack", undefined, "Go back (Alt+Left)"],
    // A missing or null parameter is empty text; 0 is shown as "0".
    ["en-US", "status.foundMatches", {}, "Found  matches"],
    ["en-US", "status.foundMatches", { count: null }, "Found  matches"],
    ["en-US", "status.foundMatches", { count: 0 }, "Found 0 matches"],
    ["en-US", "status.foundMatches", { count: false }, "Found false matches"],
    // A key in neither table shows itself.
    ["en-US", "no.such.key", undefined, "no.such.key"],
  ] as const)("%s %s %j", (locale, key, params, expected) => {
    expect(translate(locale, key, params)).toBe(expected);
  });

  it("falls back to the Chinese table for a key the current table lacks", () => {
    translations["zh-CN"]["test.onlyChinese"] = "只有中文";
    try {
      expect(translate("en-US", "test.onlyChinese")).toBe("只有中文");
    } finally {
      delete translations["zh-CN"]["test.onlyChinese"];
    }
  });

  it("formats status-message objects by type", () => {
    expect(formatMessageText("en-US", i18nMessage("status.savedFile", { name: "a.txt" }))).toBe("Saved a.txt");
    expect(formatMessageText("zh-CN", errorI18nMessage(new Error("Path is not a file")))).toBe("路径不是文件");
    expect(formatMessageText("zh-CN", errorI18nMessage("Path is not a file"))).toBe("路径不是文件");
    expect(formatMessageText("zh-CN", { type: "plain", text: "as is" })).toBe("as is");
    expect(errorI18nMessage(42)).toEqual({ type: "error", text: "42" });
  });
});

describe("message tables", () => {
  const zh = translations["zh-CN"];
  const en = translations["en-US"];

  it("have the same keys and the same placeholders in both languages", () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(zh).sort());
    const mismatched = Object.keys(en).filter(
      (key) => placeholderNames(en[key]).sort().join() !== placeholderNames(zh[key]).sort().join(),
    );
    expect(mismatched).toEqual([]);
  });

  it("define no key twice across the merged tables", () => {
    for (const parts of Object.values(messageTableParts)) {
      const seen = new Set<string>();
      const twice = parts.flatMap((part) => Object.keys(part)).filter((key) => seen.has(key) || !seen.add(key));
      expect(twice).toEqual([]);
    }
  });

  it("hold only keys of the inventory", () => {
    expect(inventory).toHaveLength(1173);
    expect(new Set(inventory).size).toBe(inventory.length);
    const known = new Set(inventory);
    expect(Object.keys(zh).filter((key) => !known.has(key))).toEqual([]);
  });

  it("complete the groups of the workbench frame", () => {
    const groups = ["app", "topbar", "window", "activity", "contextMenu", "layout", "workspace", "prompt", "dialog", "clipboard", "status", "menu"];
    const missing = inventory.filter((key) => groups.includes(key.split(".")[0]) && !(key in zh));
    expect(missing).toEqual([]);
    expect(Object.keys(zh).filter((key) => key.startsWith("status."))).toHaveLength(70);
  });

  it("use placeholders made of ASCII letters, digits and underscores only", () => {
    const odd = Object.entries(en).filter(([, text]) => /\{(?![A-Za-z0-9_]+\})/.test(text));
    expect(odd).toEqual([]);
  });

  it("know every literal key the interface translates", () => {
    const root = resolve(__dirname, "..");
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (/\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name)) files.push(path);
      }
    };
    walk(root);
    const used = new Set<string>();
    const call = /\b(?:t|i18nMessage|translate\([^,]+,)\s*\(?\s*"([A-Za-z][A-Za-z0-9_.-]*)"/g;
    const keyed = /\b(?:key|Key|KEY)\s*:\s*"([a-z][A-Za-z0-9]*\.[A-Za-z0-9_.]+)"/g;
    const tables = /_KEY(?:S)?\b[^=]*=\s*\{([^}]*)\}/g;
    for (const file of files) {
      const source = readFileSync(file, "utf8");
      for (const match of source.matchAll(call)) used.add(match[1]);
      for (const match of source.matchAll(keyed)) used.add(match[1]);
      for (const table of source.matchAll(tables)) {
        for (const match of table[1].matchAll(/"([a-z][A-Za-z0-9]*\.[A-Za-z0-9_.]+)"/g)) used.add(match[1]);
      }
    }
    // Any other literal that looks like a key of a known group, e.g. a key
    // chosen by a conditional. Operation names of the host are not keys.
    const groups = new Set(inventory.map((key) => key.split(".")[0]));
    // Nor are the remote-agent service's frame types.
    for (const file of files.filter((path) => !path.endsWith("framework.ts") && !path.endsWith("remote-agent/protocol.ts"))) {
      for (const match of readFileSync(file, "utf8").matchAll(/"([a-z][A-Za-z]*)\.([A-Za-z0-9_.]+)"/g)) {
        if (groups.has(match[1])) used.add(`${match[1]}.${match[2]}`);
      }
    }
    expect(used.size).toBeGreaterThan(40);
    const missing = [...used].filter((key) => !(key in zh) || !(key in en));
    expect(missing).toEqual([]);
  });
});

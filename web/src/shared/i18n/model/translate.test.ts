import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { messageTableParts } from "./messages";
import {
  errorI18nMessage,
  i18nMessage,
  LOCALE_STORAGE_KEY,
  placeholderNames,
  pluralTables,
  readInitialLocale,
  translate,
  translations,
} from "./translate";
import { formatMessageText } from "./format";

const inventory: string[] = JSON.parse(
  readFileSync(resolve(__dirname, "../../../../../contracts/i18n-keys.json"), "utf8"),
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

describe("count-dependent forms", () => {
  it.each([
    ["en-US", "ai.toolEvents.callsOnly", { count: 1 }, "Called 1 tool"],
    ["en-US", "ai.toolEvents.callsOnly", { count: 2 }, "Called 2 tools"],
    ["en-US", "ai.toolEvents.callsOnly", { count: 0 }, "Called 0 tools"],
    ["en-US", "ai.toolEvents.callsOnly", { count: 1.5 }, "Called 1.5 tools"],
    // A count that is not a number keeps the table text.
    ["en-US", "ai.toolEvents.callsOnly", { count: "1" }, "Called 1 tools"],
    ["en-US", "ai.toolEvents.callsOnly", undefined, "Called  tools"],
    ["zh-CN", "ai.toolEvents.callsOnly", { count: 1 }, "调用了 1 个工具"],
    ["en-US", "ai.toolEvents.display.appliedPatch", { editCount: 1, fileCount: 1 }, "Applied 1 edit across 1 file"],
    ["en-US", "ai.toolEvents.display.appliedPatch", { editCount: 3, fileCount: 1 }, "Applied 3 edits across 1 file"],
    ["en-US", "ai.toolEvents.display.appliedPatch", { editCount: 1, fileCount: 2 }, "Applied 1 edit across 2 files"],
    ["en-US", "ai.toolEvents.display.appliedPatch", { editCount: 3, fileCount: 2 }, "Applied 3 edits across 2 files"],
    ["en-US", "status.foundMatches", { count: 1 }, "Found 1 match"],
    ["en-US", "ai.session.messageCount", { count: 1 }, "1 message"],
    ["en-US", "ai.toolEvents.display.readFiles", { count: 1 }, "Read 1 file"],
  ] as const)("%s %s %j", (locale, key, params, expected) => {
    expect(translate(locale, key, params)).toBe(expected);
  });

  it("give forms only for English texts, with the table text's placeholders and valid categories", () => {
    const en = translations["en-US"];
    const categories = new Set(["zero", "one", "two", "few", "many", "other"]);
    expect(Object.keys(pluralTables["zh-CN"])).toEqual([]);
    const wrong = Object.entries(pluralTables["en-US"]).flatMap(([key, entry]) =>
      Object.entries(entry.forms)
        .filter(
          ([choice, text]) =>
            !(key in en) ||
            choice.split("|").length !== (entry.params ?? ["count"]).length ||
            !choice.split("|").every((category) => categories.has(category)) ||
            placeholderNames(text).sort().join() !== placeholderNames(en[key]).sort().join(),
        )
        .map(([choice]) => `${key} ${choice}`),
    );
    expect(wrong).toEqual([]);
  });

  it("cover every English text that puts a count before a plural noun", () => {
    const en = translations["en-US"];
    // A count placeholder followed by a word in the plural, e.g. "{count} files".
    const plural = /\{([A-Za-z]*[cC]ount)\}\s+(?:[a-z]*[a-rt-z]\s+){0,2}([A-Za-z]+s)\b/;
    const uncovered = Object.keys(en).filter((key) => {
      const match = plural.exec(en[key]);
      if (!match) return false;
      const text = translate("en-US", key, { count: 1, fileCount: 1, editCount: 1, unmatched: 1 });
      return new RegExp(`\\b1\\s+(?:[a-z]*[a-rt-z]\\s+){0,2}${match[2]}\\b`).test(text);
    });
    expect(uncovered).toEqual([]);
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
    expect(inventory).toHaveLength(1174);
    expect(new Set(inventory).size).toBe(inventory.length);
    const known = new Set(inventory);
    expect(Object.keys(zh).filter((key) => !known.has(key))).toEqual([]);
  });

  it("give every key of the inventory a text in both languages", () => {
    const missing = inventory.filter((key) => !(key in zh) || !(key in en));
    expect(missing).toEqual([]);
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
    const root = resolve(__dirname, "../../..");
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

import { afterEach, describe, expect, it, vi } from "vitest";
import {
  clearPluginConfigurationSession,
  configurationFieldKind,
  configurationFieldValue,
  formatJsonValue,
  hasExternalSchemaOnly,
  numberFieldText,
  numberFieldValue,
  parseJsonValue,
  pluginConfigurationStorageKey,
  readPluginConfiguration,
  resetPluginConfiguration,
  sortedConfigurationFields,
  textFieldText,
  withConfigurationValue,
  writePluginConfiguration,
} from "./configuration";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  clearPluginConfigurationSession();
});

describe("storage keys", () => {
  it.each([
    ["demo.tools", "global", "/w", "brackwen.pluginConfiguration.demo.tools.global"],
    ["demo.tools", undefined, null, "brackwen.pluginConfiguration.demo.tools.global"],
    ["demo.tools", "machine", "/w", "brackwen.pluginConfiguration.demo.tools.global"],
    ["demo.tools", "workspace", "/home/u/my proj", "brackwen.pluginConfiguration.demo.tools.%2Fhome%2Fu%2Fmy%20proj"],
    ["demo.tools", "workspace", "C:\\w\\项目", "brackwen.pluginConfiguration.demo.tools.C%3A%5Cw%5C%E9%A1%B9%E7%9B%AE"],
    ["demo.tools", "workspace", null, "brackwen.pluginConfiguration.demo.tools.no-workspace"],
  ])("%s / %s / %s", (id, scope, workspace, expected) => {
    expect(pluginConfigurationStorageKey(id, scope, workspace)).toBe(expected);
  });
});

describe("reading and writing", () => {
  const key = "brackwen.pluginConfiguration.p.global";
  it.each([
    [null, {}],
    ['{"a":1}', { a: 1 }],
    ["[1,2]", {}],
    ["null", {}],
    ['"text"', {}],
    ["{broken", {}],
  ])("stored %j reads as %j", (stored, expected) => {
    if (stored !== null) localStorage.setItem(key, stored);
    expect(readPluginConfiguration(key)).toEqual(expected);
  });

  it("a throwing storage keeps the edited value for the session", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => writePluginConfiguration(key, { level: 3 })).not.toThrow();
    expect(localStorage.getItem(key)).toBeNull();
    expect(readPluginConfiguration(key)).toEqual({ level: 3 });
    resetPluginConfiguration(key);
    expect(readPluginConfiguration(key)).toEqual({});
  });

  it("a write reaches the storage and reset removes the key", () => {
    writePluginConfiguration(key, { a: [1] });
    expect(localStorage.getItem(key)).toBe('{"a":[1]}');
    resetPluginConfiguration(key);
    expect(localStorage.getItem(key)).toBeNull();
    expect(readPluginConfiguration(key)).toEqual({});
  });
});

describe("fields", () => {
  it("sorts by order, absent as 0, keeping manifest order on ties", () => {
    const fields = sortedConfigurationFields({
      properties: { c: { order: 2 }, a: {}, z: { order: -1 }, b: { order: 0 }, d: { order: 2 } },
    });
    expect(fields.map(([name]) => name)).toEqual(["z", "a", "b", "c", "d"]);
  });

  it.each([
    [{ type: "boolean" }, "boolean"],
    [{ type: "string", enum: ["a"] }, "enum"],
    [{ type: "string" }, "text"],
    [{ type: "number" }, "number"],
    [{ type: "integer" }, "number"],
    [{ type: "array" }, "json"],
    [{ type: "object" }, "json"],
    [{ type: "null" }, "text"],
    [{}, "text"],
  ])("%j is a %s field", (property, kind) => {
    expect(configurationFieldKind(property)).toBe(kind);
  });

  it.each([
    ["[1,", "array", "[1,"],
    ["[1,2]", "array", [1, 2]],
    ['{"a":1}', "array", '{"a":1}'],
    ['{"a":1}', "object", { a: 1 }],
    ["[1]", "object", "[1]"],
    ["null", "object", "null"],
    ["", "object", ""],
  ] as const)("parse %j as %s", (text, type, expected) => {
    expect(parseJsonValue(text, type)).toEqual(expected);
  });

  it.each([
    ["[1,", "array", "[1,"],
    [[1, 2], "array", "[\n  1,\n  2\n]"],
    [undefined, "array", "[]"],
    [undefined, "object", "{}"],
    [{ a: true }, "object", '{\n  "a": true\n}'],
    [5, "object", "5"],
  ] as const)("format %j as %s", (value, type, expected) => {
    expect(formatJsonValue(value, type)).toBe(expected);
  });

  it.each([
    ["", undefined],
    ["  ", undefined],
    ["12", 12],
    ["-1.5", -1.5],
  ])("number text %j stores %j", (text, expected) => {
    expect(numberFieldValue(text)).toBe(expected);
  });

  it("an emptied number removes the property; other values replace it", () => {
    const values = { level: 3, name: "x" };
    expect(withConfigurationValue(values, "level", numberFieldValue(""))).toEqual({ name: "x" });
    expect(withConfigurationValue(values, "level", 4)).toEqual({ level: 4, name: "x" });
    expect(values).toEqual({ level: 3, name: "x" });
  });

  it.each([
    ["stored", { mode: "fast" }, { default: "slow" }, "fast"],
    ["default", {}, { default: "slow" }, "slow"],
    ["stored false over a true default", { mode: false }, { default: true }, false],
  ])("value: %s", (_name, values, property, expected) => {
    expect(configurationFieldValue(values, "mode", property)).toBe(expected);
  });

  it.each([
    [3, "", "3"],
    ["fast", "fast", ""],
    [null, "", ""],
    [Number.NaN, "", ""],
  ])("a value %j shows %j in text and enum fields and %j in number fields", (value, text, number) => {
    expect(textFieldText(value)).toBe(text);
    expect(numberFieldText(value)).toBe(number);
  });

  it.each([
    [{ id: "c", schema: { $ref: "x" } }, true],
    [{ id: "c", schema: {}, properties: {} }, false],
    [{ id: "c" }, false],
  ])("external schema only: %j", (configuration, expected) => {
    expect(hasExternalSchemaOnly(configuration)).toBe(expected);
  });
});

import { describe, expect, it } from "vitest";
import {
  filterPluginManagerEntries,
  groupPluginManagerEntries,
  hasDeclaredPluginPermissions,
  isBundledLanguagePack,
  mcpRegistryResultAction,
  mcpServerVersionLabel,
  pluginCardIcon,
  pluginCatalogAction,
  pluginManagerErrorText,
} from "./manager-rules";
import type { PluginListItem, PluginManifest } from "./plugin-state";

const item = (id: string, source: string, manifest: Partial<PluginManifest> | null, extra: Partial<PluginListItem> = {}): PluginListItem => ({
  id,
  name: id.toUpperCase(),
  version: "1.0.0",
  description: "",
  source,
  extensionPath: `/ext/${id}`,
  enabled: true,
  canToggle: true,
  canUninstall: source === "user",
  manifest: manifest === null ? null : { id, name: id, ...manifest },
  ...extra,
});

const pack = item("lang.rust", "bundled", { languages: [{ id: "rust" }] });
const contributedPack = item("lang.toml", "bundled", { contributes: { languages: [{ id: "toml" }] } });
const withCommand = item("lang.cmd", "bundled", { languages: [{ id: "x" }], contributes: { commands: [{ title: "Run" }] } });
const userLanguage = item("user.lang", "user", { languages: [{ id: "y" }] });
const keil = item("brackwen.keil", "bundled", { categories: ["build", "flash"], contributes: { buildAdapters: [{ id: "k", type: "keil-uvprojx", view: "v" }] } });

describe("language packs", () => {
  it.each([
    ["a bundled language-only plugin", pack, true],
    ["languages contributed under contributes", contributedPack, true],
    ["a bundled plugin that also declares a command", withCommand, false],
    ["a user plugin", userLanguage, false],
    ["no languages at all", item("b.empty", "bundled", {}), false],
    ["a runtime", item("b.rt", "bundled", { languages: [{}], runtime: { kind: "node" } }), false],
    ["a declared permission", item("b.perm", "bundled", { languages: [{}], permissions: { network: true } }), false],
    ["only absent permissions", item("b.perm0", "bundled", { languages: [{}], permissions: {} }), true],
    ["a validation error", item("b.bad", "bundled", { languages: [{}] }, { validationError: "bad" }), false],
    ["no manifest", item("b.none", "bundled", null), false],
    ...(
      ["activityBar", "views", "editorViews", "buildAdapters", "configuration", "commands", "tasks", "agentTools", "skills", "rules", "problemMatchers"] as const
    ).map((list) => [`a ${list} entry`, item(`b.${list}`, "bundled", { languages: [{}], contributes: { [list]: [{}] } }), false] as const),
    ["empty contribution lists", item("b.emptylists", "bundled", { languages: [{}], contributes: { commands: [], views: [] } }), true],
  ] as [string, PluginListItem, boolean][])("%s", (_name, plugin, expected) => {
    expect(isBundledLanguagePack(plugin)).toBe(expected);
  });

  it.each([
    [{ workspace: "read" }, true],
    [{ network: undefined, process: null }, false],
    [null, false],
  ])("permissions %j declared: %s", (permissions, expected) => {
    expect(hasDeclaredPluginPermissions({ manifest: { id: "x", name: "x", permissions: permissions as Record<string, unknown> | null } })).toBe(expected);
  });
});

describe("filter and groups", () => {
  const all = [keil, pack, withCommand, contributedPack, userLanguage];
  it.each([
    ["", "Built-in language packs", ["brackwen.keil", "lang.rust", "lang.cmd", "lang.toml", "user.lang"]],
    ["  KEIL ", "Built-in language packs", ["brackwen.keil"]],
    ["flash", "Built-in language packs", ["brackwen.keil"]],
    ["built", "Built-in language packs", ["lang.rust", "lang.toml"]],
    ["lang", "Built-in language packs", ["lang.rust", "lang.cmd", "lang.toml", "user.lang"]],
    ["built", "内置语言包", []],
    ["语言包", "内置语言包", ["lang.rust", "lang.toml"]],
  ])("%j with the label %j", (search, label, expected) => {
    expect(filterPluginManagerEntries(all, search, label).map((plugin) => plugin.id)).toEqual(expected);
  });

  it("packs first group, the rest keep their order", () => {
    const groups = groupPluginManagerEntries([keil, pack, withCommand, contributedPack, userLanguage]);
    expect(groups.languagePacks.map((plugin) => plugin.id)).toEqual(["lang.rust", "lang.toml"]);
    expect(groups.plugins.map((plugin) => plugin.id)).toEqual(["brackwen.keil", "lang.cmd", "user.lang"]);
  });

  it.each([
    [{ a: "data:image/svg+xml;base64,AA" }, [{ id: "a", title: "A" }], "data:image/svg+xml;base64,AA"],
    [{ b: "data:image/png;base64,AA" }, [{ id: "a", title: "A" }, { id: "b", title: "B" }], null],
    [{ a: "javascript:alert(1)" }, [{ id: "a", title: "A" }], null],
    [{}, [], null],
  ])("card icon from %j", (icons, activityBar, expected) => {
    expect(pluginCardIcon(item("p", "user", { contributes: { activityBar } }, { activityBarIcons: icons }))).toBe(expected);
  });
});

describe("catalogue and registry labels", () => {
  it.each([
    ["notInstalled", { kind: "button", key: "plugins.install" }],
    ["updateAvailable", { kind: "button", key: "plugins.update" }],
    ["installed", { kind: "label", key: "plugins.installed" }],
    ["newerInstalled", { kind: "label", key: "plugins.newerInstalled" }],
    ["incompatible", { kind: "label", key: "plugins.incompatible" }],
  ] as const)("%s", (state, expected) => {
    expect(pluginCatalogAction({ state })).toEqual(expected);
  });

  const servers = [
    { name: "on", enabled: true },
    { name: "off", enabled: false },
  ];
  it.each([
    [{ name: "on", canAdd: true }, { kind: "label", key: "plugins.mcpAdded" }],
    [{ name: "off", canAdd: true }, { kind: "label", key: "plugins.mcpAddedDisabled" }],
    [{ name: "new", canAdd: true }, { kind: "add", canAdd: true, key: "plugins.mcpAdd" }],
    [{ name: "local", canAdd: false }, { kind: "add", canAdd: false, key: "plugins.mcpLocalOnly" }],
    [{ name: "off", canAdd: false }, { kind: "label", key: "plugins.mcpAddedDisabled" }],
  ])("registry result %j", (result, expected) => {
    expect(mcpRegistryResultAction(result, servers)).toEqual(expected);
  });

  it.each([
    [{ source: "officialRegistry", version: "1.10.0" }, "v1.10.0"],
    [{ source: "manual", version: "custom" }, null],
  ])("server version %j", (server, expected) => {
    expect(mcpServerVersionLabel(server)).toBe(expected);
  });

  it.each([
    ["marketplace", { catalogError: "c", pluginError: "p", mcpCatalogError: "m" }, "c"],
    ["marketplace", { catalogError: null, pluginError: "p", mcpCatalogError: "m" }, "p"],
    ["installed", { catalogError: "c", pluginError: null, mcpCatalogError: "m" }, null],
    ["mcp", { catalogError: "c", pluginError: "p", mcpCatalogError: "m" }, "m"],
  ] as const)("the %s tab's error line", (tab, state, expected) => {
    expect(pluginManagerErrorText(tab, state)).toBe(expected);
  });
});

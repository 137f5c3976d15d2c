import { describe, expect, it } from "vitest";
import { createPluginEditorTab, pluginEditorViews, resolvePluginEditorView, stalePluginEditorTabIds } from "./editor-views";
import type { PluginListItem } from "./plugin-state";

const settings = { id: "settings", title: "Settings", properties: { level: { type: "number" } } };

const demo = (extra: Partial<PluginListItem> = {}): PluginListItem => ({
  id: "demo.tools",
  name: "Demo Tools",
  version: "1.0.0",
  description: "",
  source: "user",
  extensionPath: "/ext/demo",
  enabled: true,
  canToggle: true,
  canUninstall: true,
  manifest: {
    id: "demo.tools",
    name: "Demo Tools",
    contributes: {
      configuration: [settings],
      editorViews: [
        { id: "z", title: "Zeta", configuration: "settings" },
        { id: "b", title: "alpha", order: 1, configuration: "settings" },
        { id: "a", title: "Beta", configuration: "settings" },
        { id: "y", title: "Beta", configuration: "settings" },
        { id: "c", title: "Early", order: -1, configuration: "missing" },
      ],
    },
  },
  ...extra,
});

describe("editor views", () => {
  it.each([
    ["enabled", demo(), ["c", "a", "y", "z", "b"]],
    ["disabled", demo({ enabled: false }), []],
    ["invalid", demo({ validationError: "bad" }), []],
    ["without a manifest", demo({ manifest: null }), []],
  ])("%s plugin", (_name, plugin, expected) => {
    expect(pluginEditorViews(plugin, "en").map((view) => view.id)).toEqual(expected);
  });

  it.each([
    ["demo.tools", "z", "settings"],
    ["demo.tools", "c", null], // its configuration does not exist
    ["demo.tools", "nope", null],
    ["other", "z", null],
  ])("resolve %s / %s", (pluginId, viewId, configuration) => {
    expect(resolvePluginEditorView([demo()], pluginId, viewId)?.configuration.id ?? null).toBe(configuration);
  });

  it("the tab of a resolved view", () => {
    const resolved = resolvePluginEditorView([demo()], "demo.tools", "z");
    if (!resolved) throw new Error("unresolved");
    expect(createPluginEditorTab(resolved, 1234)).toEqual({
      id: "plugin:demo.tools:z",
      path: "plugin://demo.tools/z",
      name: "Zeta",
      kind: "plugin",
      languageId: "plugin",
      languageName: "Plugin",
      treeSitterGrammar: null,
      content: "",
      savedContent: "",
      encoding: "utf-8",
      dirty: false,
      readonly: false,
      largeFile: false,
      size: 0,
      modifiedMs: 1234,
      revision: 0,
      contentVersion: 0,
      chunkStart: 0,
      chunkEnd: 0,
      pluginEditor: { pluginId: "demo.tools", pluginName: "Demo Tools", view: "z", configuration: settings },
    });
  });

  it.each([
    ["the plugin is unchanged", [demo()], []],
    ["the plugin is disabled", [demo({ enabled: false })], ["plugin:demo.tools:z"]],
    ["the plugin is gone", [], ["plugin:demo.tools:z"]],
  ])("stale tabs when %s", (_name, plugins, expected) => {
    const resolved = resolvePluginEditorView([demo()], "demo.tools", "z");
    if (!resolved) throw new Error("unresolved");
    const tabs = [createPluginEditorTab(resolved), { ...createPluginEditorTab(resolved), id: "file.txt", kind: "file" as const }];
    expect(stalePluginEditorTabIds(tabs, plugins)).toEqual(expected);
  });
});

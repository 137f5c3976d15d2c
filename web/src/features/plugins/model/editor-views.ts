// Plugin editor views: which views a plugin offers, in what order, how one
// resolves to its configuration, and the editor tab that shows it.
import { pluginEditorTabId, pluginEditorTabPath } from "../../../workbench/documents/model/special-tabs";
import { baseTab, type EditorTab } from "../../../workbench/documents/model/tabs";
import type { PluginConfigurationContribution, PluginEditorViewContribution, PluginListItem } from "./plugin-state";

export type ResolvedPluginEditorView = {
  plugin: PluginListItem;
  view: PluginEditorViewContribution;
  configuration: PluginConfigurationContribution;
};

/** The views of an enabled, valid plugin: by `order` (absent is 0), then title in locale order, then id. */
export function pluginEditorViews(plugin: PluginListItem, locale?: string): PluginEditorViewContribution[] {
  if (!plugin.enabled || plugin.validationError || !plugin.manifest) return [];
  const views = plugin.manifest.contributes?.editorViews ?? [];
  return [...views].sort(
    (a, b) =>
      (a.order ?? 0) - (b.order ?? 0) ||
      a.title.localeCompare(b.title, locale) ||
      (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
  );
}

/** The view and the configuration it names, or null when either is missing. */
export function resolvePluginEditorView(
  plugins: readonly PluginListItem[],
  pluginId: string,
  viewId: string,
): ResolvedPluginEditorView | null {
  const plugin = plugins.find((item) => item.id === pluginId);
  if (!plugin) return null;
  const view = pluginEditorViews(plugin).find((item) => item.id === viewId);
  if (!view) return null;
  const configuration = (plugin.manifest?.contributes?.configuration ?? []).find((item) => item.id === view.configuration);
  return configuration ? { plugin, view, configuration } : null;
}

export function createPluginEditorTab(resolved: ResolvedPluginEditorView, now: number = Date.now()): EditorTab {
  const { plugin, view, configuration } = resolved;
  return {
    ...baseTab(pluginEditorTabPath(plugin.id, view.id), view.title),
    id: pluginEditorTabId(plugin.id, view.id),
    kind: "plugin",
    languageId: "plugin",
    languageName: "Plugin",
    readonly: false,
    modifiedMs: now,
    pluginEditor: { pluginId: plugin.id, pluginName: plugin.name, view: view.id, configuration },
  };
}

/** Open plugin tabs whose view no longer resolves (plugin disabled, removed or changed). */
export function stalePluginEditorTabIds(tabs: readonly EditorTab[], plugins: readonly PluginListItem[]): string[] {
  return tabs
    .filter((tab) => tab.kind === "plugin")
    .filter((tab) => {
      const ref = tab.pluginEditor;
      if (!ref) return true;
      const resolved = resolvePluginEditorView(plugins, ref.pluginId, ref.view);
      return resolved === null || pluginEditorTabId(ref.pluginId, ref.view) !== tab.id;
    })
    .map((tab) => tab.id);
}

// The plugin manager's list rules: the installed list's filter and groups,
// the catalogue item's action, the registry result's label, and which error
// line a tab shows.
import type { McpRegistrySearchItem, McpServerConfig, PluginCatalogItem, PluginListItem, PluginState } from "./plugin-state";

export type PluginManagerTab = "marketplace" | "installed" | "mcp";

/** Searches run this long after the last change of the tab or the text. */
export const PLUGIN_SEARCH_DELAY_MS = 300;

export const PLUGIN_CATEGORIES = [
  "agent",
  "build",
  "debug",
  "editor",
  "flash",
  "formatter",
  "language",
  "linter",
  "other",
  "project",
  "rules",
  "run",
  "skills",
  "source-control",
  "test",
  "theme",
  "tooling",
  "visualization",
] as const;

export function pluginCategoryKey(category: string): string {
  return `plugins.category.${category}`;
}

/** Some value of the manifest's `permissions` is present. */
export function hasDeclaredPluginPermissions(plugin: Pick<PluginListItem, "manifest">): boolean {
  const permissions = plugin.manifest?.permissions;
  if (!permissions || typeof permissions !== "object") return false;
  return Object.values(permissions).some((value) => value !== undefined && value !== null);
}

const CONTRIBUTION_LISTS = [
  "activityBar",
  "views",
  "editorViews",
  "buildAdapters",
  "configuration",
  "commands",
  "tasks",
  "agentTools",
  "skills",
  "rules",
  "problemMatchers",
] as const;

function count(value: unknown): number {
  return Array.isArray(value) ? value.length : 0;
}

/**
 * A bundled, valid plugin without a runtime or permissions whose only
 * contribution is one or more languages.
 */
export function isBundledLanguagePack(plugin: PluginListItem): boolean {
  const manifest = plugin.manifest;
  if (plugin.source !== "bundled" || !manifest || plugin.validationError) return false;
  if (manifest.runtime !== undefined && manifest.runtime !== null) return false;
  const contributes = (manifest.contributes ?? {}) as Record<string, unknown>;
  if (count(manifest.languages) + count(contributes.languages) < 1) return false;
  if (hasDeclaredPluginPermissions(plugin)) return false;
  return CONTRIBUTION_LISTS.every((list) => count(contributes[list]) === 0);
}

/** The plugins whose name, id or a category holds the text, and the packs when the label does. */
export function filterPluginManagerEntries(
  plugins: readonly PluginListItem[],
  search: string,
  languagePacksLabel: string,
): PluginListItem[] {
  const text = search.trim().toLowerCase();
  if (text === "") return [...plugins];
  const labelMatches = languagePacksLabel.toLowerCase().includes(text);
  return plugins.filter(
    (plugin) =>
      plugin.name.toLowerCase().includes(text) ||
      plugin.id.toLowerCase().includes(text) ||
      (plugin.manifest?.categories ?? []).some((category) => category.includes(text)) ||
      (labelMatches && isBundledLanguagePack(plugin)),
  );
}

export function groupPluginManagerEntries(plugins: readonly PluginListItem[]): {
  languagePacks: PluginListItem[];
  plugins: PluginListItem[];
} {
  const languagePacks: PluginListItem[] = [];
  const others: PluginListItem[] = [];
  for (const plugin of plugins) (isBundledLanguagePack(plugin) ? languagePacks : others).push(plugin);
  return { languagePacks, plugins: others };
}

/** The key of a card or pack: the same id may be both bundled and installed by the user. */
export function pluginEntryKey(plugin: Pick<PluginListItem, "source" | "extensionPath">): string {
  return `${plugin.source}:${plugin.extensionPath}`;
}

/** The card's icon: the data URL of the manifest's first container, when there is one. */
export function pluginCardIcon(plugin: PluginListItem): string | null {
  const first = plugin.manifest?.contributes?.activityBar?.[0];
  const icon = first ? plugin.activityBarIcons?.[first.id] : undefined;
  return typeof icon === "string" && icon.startsWith("data:") ? icon : null;
}

export type PluginCatalogAction =
  | { kind: "button"; key: "plugins.install" | "plugins.update" }
  | { kind: "label"; key: "plugins.incompatible" | "plugins.newerInstalled" | "plugins.installed" };

export function pluginCatalogAction(item: Pick<PluginCatalogItem, "state">): PluginCatalogAction {
  switch (item.state) {
    case "notInstalled":
      return { kind: "button", key: "plugins.install" };
    case "updateAvailable":
      return { kind: "button", key: "plugins.update" };
    case "incompatible":
      return { kind: "label", key: "plugins.incompatible" };
    case "newerInstalled":
      return { kind: "label", key: "plugins.newerInstalled" };
    default:
      return { kind: "label", key: "plugins.installed" };
  }
}

export type McpRegistryResultAction =
  | { kind: "label"; key: "plugins.mcpAdded" | "plugins.mcpAddedDisabled" }
  | { kind: "add"; canAdd: boolean; key: "plugins.mcpAdd" | "plugins.mcpLocalOnly" };

/** A result already configured under its name is labelled; any other offers Add when it can be added. */
export function mcpRegistryResultAction(
  item: Pick<McpRegistrySearchItem, "name" | "canAdd">,
  servers: readonly Pick<McpServerConfig, "name" | "enabled">[],
): McpRegistryResultAction {
  const configured = servers.find((server) => server.name === item.name);
  if (configured) return { kind: "label", key: configured.enabled ? "plugins.mcpAdded" : "plugins.mcpAddedDisabled" };
  return item.canAdd ? { kind: "add", canAdd: true, key: "plugins.mcpAdd" } : { kind: "add", canAdd: false, key: "plugins.mcpLocalOnly" };
}

/** "v" and the version for registry servers; hand-made ones carry no real version. */
export function mcpServerVersionLabel(server: Pick<McpServerConfig, "source" | "version">): string | null {
  return server.source === "officialRegistry" && server.version ? `v${server.version}` : null;
}

/** The error text the manager shows on a tab. */
export function pluginManagerErrorText(
  tab: PluginManagerTab,
  state: Pick<PluginState, "catalogError" | "pluginError" | "mcpCatalogError">,
): string | null {
  if (tab === "marketplace") return state.catalogError ?? state.pluginError;
  if (tab === "mcp") return state.mcpCatalogError;
  return state.pluginError;
}

/** The backend search a tab runs; the installed tab filters its list instead. */
export function pluginManagerSearchKind(tab: PluginManagerTab): "catalog" | "registry" | null {
  return tab === "marketplace" ? "catalog" : tab === "mcp" ? "registry" : null;
}

export function pluginManagerPlaceholderKey(tab: PluginManagerTab): string {
  if (tab === "marketplace") return "plugins.searchMarketplacePlaceholder";
  if (tab === "installed") return "plugins.searchInstalledPlaceholder";
  return "plugins.searchMcpPlaceholder";
}

/** A card's actions wait while its own toggle or uninstall runs. */
export function pluginCardBusy(pluginId: string, operation: string | null): boolean {
  return operation === `toggle:${pluginId}` || operation === `uninstall:${pluginId}`;
}

/** A container's build adapter: a "build" view of the container that an adapter names in its `view`. */
export function contributionBuildAdapter(
  plugin: Pick<PluginListItem, "manifest">,
  containerId: string,
): { id: string; type: string; view: string } | null {
  const contributes = plugin.manifest?.contributes ?? {};
  const views = (contributes.views ?? []).filter((view) => view.container === containerId);
  for (const view of views) {
    if (view.type !== "build") continue;
    const adapter = (contributes.buildAdapters ?? []).find((entry) => entry.view === view.id);
    if (adapter) return adapter;
  }
  return null;
}

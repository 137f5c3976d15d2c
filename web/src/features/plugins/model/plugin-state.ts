// The plugin and MCP state of the workbench as a plain store: the installed
// plugins, the catalogue and registry searches, the configured MCP servers,
// and the operations that change them through backend commands. The store
// never keeps a list of its own making: every list is the last reply.
import { errorText, i18nMessage, type MessageParams, type StatusMessage } from "../../../shared/i18n/model/translate";

// ---- records ---------------------------------------------------------------------------

export type PluginConfigurationProperty = {
  type?: string;
  title?: string;
  description?: string;
  default?: unknown;
  enum?: unknown[];
  enumDescriptions?: string[];
  minimum?: number;
  maximum?: number;
  order?: number;
};

export type PluginConfigurationContribution = {
  id: string;
  title?: string;
  scope?: string;
  properties?: Record<string, PluginConfigurationProperty> | null;
  schema?: unknown;
};

export type PluginEditorViewContribution = { id: string; title: string; order?: number; configuration?: string };

export type PluginContributes = {
  activityBar?: { id: string; title: string; order?: number; icon?: string }[];
  views?: { id: string; name?: string; container?: string; type?: string }[];
  editorViews?: PluginEditorViewContribution[];
  buildAdapters?: { id: string; type: string; view: string }[];
  configuration?: PluginConfigurationContribution[];
  commands?: { id?: string; title?: string }[];
  tasks?: { id?: string; label?: string }[];
  agentTools?: { id?: string; title?: string }[];
  skills?: { id?: string; name?: string }[];
  rules?: { id?: string; name?: string }[];
  problemMatchers?: unknown[];
  languages?: unknown[];
};

export type PluginManifest = {
  id: string;
  name: string;
  version?: string;
  description?: string;
  categories?: string[];
  languages?: unknown[];
  runtime?: unknown;
  permissions?: Record<string, unknown> | null;
  contributes?: PluginContributes | null;
};

export type PluginListItem = {
  id: string;
  name: string;
  version: string;
  description: string;
  source: string;
  extensionPath: string;
  enabled: boolean;
  canToggle: boolean;
  canUninstall: boolean;
  validationError?: string | null;
  manifest?: PluginManifest | null;
  activityBarIcons?: Record<string, string> | null;
};

export type PluginCatalogState = "notInstalled" | "installed" | "updateAvailable" | "newerInstalled" | "incompatible";

export type PluginCatalogItem = {
  id: string;
  name: string;
  version: string;
  publisher: string;
  description: string;
  iconUrl?: string | null;
  categories?: string[];
  state: PluginCatalogState;
  installedVersion?: string | null;
  compatibilityError?: string | null;
};

export type McpServerConfig = {
  name: string;
  title: string;
  version: string;
  description: string;
  url: string;
  enabled: boolean;
  source: string;
};

export type McpRegistrySearchItem = {
  name: string;
  title: string;
  version: string;
  description: string;
  remoteUrl?: string | null;
  packageCount?: number;
  canAdd: boolean;
};

// ---- state -----------------------------------------------------------------------------

export type PluginState = {
  plugins: readonly PluginListItem[];
  pluginsLoading: boolean;
  pluginOperation: string | null;
  pluginError: string | null;
  catalogPlugins: readonly PluginCatalogItem[];
  catalogLoading: boolean;
  catalogError: string | null;
  mcpCatalogServers: readonly McpRegistrySearchItem[];
  mcpCatalogLoading: boolean;
  mcpCatalogError: string | null;
  mcpServers: readonly McpServerConfig[];
  lastCatalogQuery: string;
  lastRegistryQuery: string;
};

export const INITIAL_PLUGIN_STATE: Readonly<PluginState> = Object.freeze({
  plugins: [],
  pluginsLoading: true,
  pluginOperation: null,
  pluginError: null,
  catalogPlugins: [],
  catalogLoading: false,
  catalogError: null,
  mcpCatalogServers: [],
  mcpCatalogLoading: false,
  mcpCatalogError: null,
  mcpServers: [],
  lastCatalogQuery: "",
  lastRegistryQuery: "",
});

// ---- operation tokens ------------------------------------------------------------------

export const pluginOperationTokens = {
  installPackage: () => "install-package",
  installDirectory: () => "install-directory",
  toggle: (pluginId: string) => `toggle:${pluginId}`,
  catalog: (pluginId: string) => `catalog:${pluginId}`,
  uninstall: (pluginId: string) => `uninstall:${pluginId}`,
  mcpAdd: (name: string) => `mcp-add:${name}`,
  mcpAddCustom: (name: string) => `mcp-add-custom:${name.trim()}`,
  mcpToggle: (name: string) => `mcp-toggle:${name}`,
  mcpRemove: (name: string) => `mcp-remove:${name}`,
};

/** The manifests handed to the workbench: enabled plugins that have one, in list order. */
export function enabledPluginManifests(plugins: readonly PluginListItem[]): { id: string; enabled: true }[] {
  return plugins
    .filter((plugin) => plugin.enabled && plugin.manifest)
    .map((plugin) => ({ ...(plugin.manifest as PluginManifest), id: plugin.id, enabled: true as const }));
}

// ---- the store -------------------------------------------------------------------------

/** The backend commands and pickers the store calls (the generated wrappers in the app). */
export type PluginCommands = {
  listPlugins(): Promise<unknown>;
  installPlugin(args: { sourcePath: string }): Promise<unknown>;
  uninstallPlugin(args: { pluginId: string }): Promise<unknown>;
  setPluginEnabled(args: { pluginId: string; enabled: boolean }): Promise<unknown>;
  searchPluginCatalog(args: { query: string }): Promise<unknown>;
  installCatalogPlugin(args: { pluginId: string }): Promise<unknown>;
  listMcpServers(): Promise<unknown>;
  addCustomMcpServer(args: { name: string; url: string }): Promise<unknown>;
  addMcpRegistryServer(args: { name: string; version: string }): Promise<unknown>;
  setMcpServerEnabled(args: { name: string; enabled: boolean }): Promise<unknown>;
  removeMcpServer(args: { name: string }): Promise<unknown>;
  searchMcpRegistry(args: { query: string }): Promise<unknown>;
  pickPluginPackage(): Promise<string | null>;
  pickDirectory(): Promise<string | null>;
};

export type PluginStoreHost = {
  setStatus(status: StatusMessage): void;
  setExtensionManifests(manifests: readonly { id: string; enabled: true }[]): void;
  /** Asks a translated question; true when the user confirms. */
  confirm(key: string, params: MessageParams): boolean | Promise<boolean>;
};

export type PluginStore = ReturnType<typeof createPluginStore>;

function listOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

export function createPluginStore(commands: PluginCommands, initialHost: PluginStoreHost) {
  let host = initialHost;
  let state: PluginState = { ...INITIAL_PLUGIN_STATE };
  const listeners = new Set<() => void>();
  let catalogSearch = 0;
  let registrySearch = 0;
  let started: Promise<void> | null = null;

  const set = (change: Partial<PluginState>) => {
    state = { ...state, ...change };
    for (const listener of listeners) listener();
  };

  const replacePlugins = (reply: unknown) => {
    const plugins = listOf<PluginListItem>(reply);
    set({ plugins });
    host.setExtensionManifests(enabledPluginManifests(plugins));
  };

  /** Runs `command` under `token`; false when another operation holds the token. */
  const pluginOperation = async (token: string, command: () => Promise<unknown>, success: string): Promise<boolean> => {
    if (state.pluginOperation !== null) return false;
    set({ pluginOperation: token, pluginError: null });
    try {
      replacePlugins(await command());
      host.setStatus(i18nMessage(success));
      return true;
    } catch (error) {
      set({ pluginError: errorText(error) });
      host.setStatus(i18nMessage("status.pluginOperationFailed"));
      return false;
    } finally {
      set({ pluginOperation: null });
    }
  };

  const mcpOperation = async (token: string, command: () => Promise<unknown>, success: string): Promise<boolean> => {
    if (state.pluginOperation !== null) return false;
    set({ pluginOperation: token, mcpCatalogError: null });
    try {
      const servers = listOf<McpServerConfig>(await command());
      set({ mcpServers: servers });
      host.setStatus(i18nMessage(success));
      return true;
    } catch (error) {
      set({ mcpCatalogError: errorText(error) });
      host.setStatus(i18nMessage("status.mcpServerOperationFailed"));
      return false;
    } finally {
      set({ pluginOperation: null });
    }
  };

  const searchPluginCatalog = async (query: string) => {
    const number = ++catalogSearch;
    set({ lastCatalogQuery: query, catalogLoading: true, catalogError: null });
    try {
      const reply = await commands.searchPluginCatalog({ query });
      if (number === catalogSearch) set({ catalogPlugins: listOf<PluginCatalogItem>(reply) });
    } catch (error) {
      if (number === catalogSearch) set({ catalogError: errorText(error), catalogPlugins: [] });
    } finally {
      if (number === catalogSearch) set({ catalogLoading: false });
    }
  };

  // The registry error line also carries the last MCP operation failure; the
  // search that follows a failed operation keeps that text unless it fails itself.
  const searchMcpRegistry = async (query: string, keepError = false) => {
    const number = ++registrySearch;
    set(keepError ? { lastRegistryQuery: query, mcpCatalogLoading: true } : { lastRegistryQuery: query, mcpCatalogLoading: true, mcpCatalogError: null });
    try {
      const reply = await commands.searchMcpRegistry({ query });
      if (number === registrySearch) set({ mcpCatalogServers: listOf<McpRegistrySearchItem>(reply) });
    } catch (error) {
      if (number === registrySearch) set({ mcpCatalogError: errorText(error), mcpCatalogServers: [] });
    } finally {
      if (number === registrySearch) set({ mcpCatalogLoading: false });
    }
  };

  const refreshPlugins = async (initial = false) => {
    set({ pluginsLoading: true, pluginError: null });
    try {
      replacePlugins(await commands.listPlugins());
    } catch (error) {
      // A failed first load empties the list; a failed reload keeps the last good one.
      set(initial ? { pluginError: errorText(error), plugins: [] } : { pluginError: errorText(error) });
    } finally {
      set({ pluginsLoading: false });
    }
  };

  const loadMcpServers = async () => {
    try {
      set({ mcpServers: listOf<McpServerConfig>(await commands.listMcpServers()) });
    } catch (error) {
      set({ mcpCatalogError: errorText(error), mcpServers: [] });
    }
  };

  /** A picked path, or null when the picker was cancelled or failed (the failure is reported). */
  const pick = async (picker: () => Promise<string | null>): Promise<string | null> => {
    try {
      return await picker();
    } catch (error) {
      set({ pluginError: errorText(error) });
      host.setStatus(i18nMessage("status.pluginOperationFailed"));
      return null;
    }
  };

  return {
    getState: (): PluginState => state,
    /** The shell's current callbacks (they change with the locale and the workspace). */
    setHost(next: PluginStoreHost): void {
      host = next;
    },
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    /** The first load: the installed plugins and the configured MCP servers. */
    start(): Promise<void> {
      started ??= Promise.all([refreshPlugins(true), loadMcpServers()]).then(() => undefined);
      return started;
    },
    refreshPlugins: () => refreshPlugins(false),
    async installPluginPackage(): Promise<void> {
      const sourcePath = await pick(commands.pickPluginPackage);
      if (!sourcePath) return;
      await pluginOperation(pluginOperationTokens.installPackage(), () => commands.installPlugin({ sourcePath }), "status.pluginInstalled");
    },
    async installPluginDirectory(): Promise<void> {
      const sourcePath = await pick(commands.pickDirectory);
      if (!sourcePath) return;
      await pluginOperation(pluginOperationTokens.installDirectory(), () => commands.installPlugin({ sourcePath }), "status.pluginInstalled");
    },
    async setPluginEnabled(pluginId: string, enabled: boolean): Promise<void> {
      await pluginOperation(
        pluginOperationTokens.toggle(pluginId),
        () => commands.setPluginEnabled({ pluginId, enabled }),
        enabled ? "status.pluginEnabled" : "status.pluginDisabled",
      );
    },
    async installCatalogPlugin(item: PluginCatalogItem): Promise<void> {
      if (state.pluginOperation !== null) return;
      await pluginOperation(
        pluginOperationTokens.catalog(item.id),
        () => commands.installCatalogPlugin({ pluginId: item.id }),
        item.state === "updateAvailable" ? "status.pluginUpdated" : "status.pluginInstalled",
      );
      // The item states change with the installed list, whether or not it installed.
      await searchPluginCatalog(state.lastCatalogQuery);
    },
    async uninstallPlugin(item: Pick<PluginListItem, "id" | "name">): Promise<void> {
      if (state.pluginOperation !== null) return;
      // An answer given at once goes on at once, without waiting a turn.
      const answer = host.confirm("plugins.confirmUninstall", { name: item.name });
      if (answer === false || (answer !== true && !(await answer))) return;
      await pluginOperation(pluginOperationTokens.uninstall(item.id), () => commands.uninstallPlugin({ pluginId: item.id }), "status.pluginUninstalled");
    },
    searchPluginCatalog,
    searchMcpRegistry: (query: string) => searchMcpRegistry(query),
    async addMcpServer(item: Pick<McpRegistrySearchItem, "name" | "version">): Promise<boolean> {
      const added = await mcpOperation(
        pluginOperationTokens.mcpAdd(item.name),
        () => commands.addMcpRegistryServer({ name: item.name, version: item.version }),
        "status.mcpServerAdded",
      );
      if (added) await searchMcpRegistry(state.lastRegistryQuery);
      return added;
    },
    async addCustomMcpServer(name: string, url: string): Promise<boolean> {
      const added = await mcpOperation(
        pluginOperationTokens.mcpAddCustom(name),
        () => commands.addCustomMcpServer({ name, url }),
        "status.mcpServerAdded",
      );
      if (added) await searchMcpRegistry(state.lastRegistryQuery);
      return added;
    },
    async setMcpServerEnabled(name: string, enabled: boolean): Promise<void> {
      if (state.pluginOperation !== null) return;
      const done = await mcpOperation(
        pluginOperationTokens.mcpToggle(name),
        () => commands.setMcpServerEnabled({ name, enabled }),
        enabled ? "status.mcpServerEnabled" : "status.mcpServerDisabled",
      );
      await searchMcpRegistry(state.lastRegistryQuery, !done);
    },
    async removeMcpServer(server: Pick<McpServerConfig, "name" | "title">): Promise<void> {
      if (state.pluginOperation !== null) return;
      const answer = host.confirm("plugins.mcpConfirmRemove", { name: server.title });
      if (answer === false || (answer !== true && !(await answer))) return;
      const done = await mcpOperation(
        pluginOperationTokens.mcpRemove(server.name),
        () => commands.removeMcpServer({ name: server.name }),
        "status.mcpServerRemoved",
      );
      await searchMcpRegistry(state.lastRegistryQuery, !done);
    },
  };
}

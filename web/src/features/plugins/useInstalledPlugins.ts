import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { translate, type Locale, type StatusMessage } from "../../shared/i18n/model/translate";
import { pickDirectory, pickPluginPackage } from "../../platform/bridge/dialogs";
import {
  addCustomMcpServer,
  addMcpRegistryServer,
  listMcpServers,
  removeMcpServer,
  searchMcpRegistry,
  setMcpServerEnabled,
} from "../../platform/bridge/commands/mcp-and-registry";
import {
  installCatalogPlugin,
  installPlugin,
  listPlugins,
  searchPluginCatalog,
  setPluginEnabled,
  uninstallPlugin,
} from "../../platform/bridge/commands/plugin-manager";
import type { LanguageContributingManifest } from "../../workbench/documents/model/languages";
import { buildPluginActivityEntries } from "../../workbench/layout/model/layout-model";
import { createPluginStore, type PluginCommands, type PluginState, type PluginStore, type PluginStoreHost } from "./model/plugin-state";
import { confirmAction } from "../../shared/confirm";

export const appPluginCommands: PluginCommands = {
  listPlugins,
  installPlugin,
  uninstallPlugin,
  setPluginEnabled,
  searchPluginCatalog,
  installCatalogPlugin,
  listMcpServers,
  addCustomMcpServer,
  addMcpRegistryServer,
  setMcpServerEnabled,
  removeMcpServer,
  searchMcpRegistry,
  pickPluginPackage,
  pickDirectory,
};

function storeHost(
  setExtensionManifests: (manifests: readonly LanguageContributingManifest[]) => void,
  locale: Locale,
  setStatus: (status: StatusMessage) => void,
): PluginStoreHost {
  return { setExtensionManifests, setStatus, confirm: (key, params) => confirmAction(translate(locale, key, params)) };
}

export type InstalledPlugins = PluginState &
  Omit<PluginStore, "getState" | "subscribe" | "start" | "setHost"> & {
    activityEntries: ReturnType<typeof buildPluginActivityEntries>;
  };

/**
 * The plugin and MCP state of the workbench, created once for the frame: it
 * lists the installed plugins and the MCP servers on start and hands the
 * enabled plugins' manifests to the editor whenever the list is replaced.
 */
export function useInstalledPlugins(
  setExtensionManifests: (manifests: readonly LanguageContributingManifest[]) => void,
  locale: Locale,
  setStatus: (status: StatusMessage) => void,
  commands: PluginCommands = appPluginCommands,
): InstalledPlugins {
  const [store] = useState(() => createPluginStore(commands, storeHost(setExtensionManifests, locale, setStatus)));
  useEffect(() => {
    store.setHost(storeHost(setExtensionManifests, locale, setStatus));
  });
  useEffect(() => {
    void store.start();
  }, [store]);
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const activityEntries = useMemo(() => buildPluginActivityEntries(state.plugins, locale), [state.plugins, locale]);
  return useMemo(
    () => ({
      ...state,
      activityEntries,
      refreshPlugins: store.refreshPlugins,
      installPluginPackage: store.installPluginPackage,
      installPluginDirectory: store.installPluginDirectory,
      setPluginEnabled: store.setPluginEnabled,
      installCatalogPlugin: store.installCatalogPlugin,
      uninstallPlugin: store.uninstallPlugin,
      searchPluginCatalog: store.searchPluginCatalog,
      searchMcpRegistry: store.searchMcpRegistry,
      addMcpServer: store.addMcpServer,
      addCustomMcpServer: store.addCustomMcpServer,
      setMcpServerEnabled: store.setMcpServerEnabled,
      removeMcpServer: store.removeMcpServer,
    }),
    [state, activityEntries, store],
  );
}

import { useEffect, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { InstalledPluginList } from "./InstalledPluginList";
import {
  PLUGIN_SEARCH_DELAY_MS,
  pluginManagerErrorText,
  pluginManagerPlaceholderKey,
  pluginManagerSearchKind,
  type PluginManagerTab,
} from "./model/manager-rules";
import { McpServerList } from "./McpServerList";
import { PluginCatalogList } from "./PluginCatalogList";
import type { InstalledPlugins } from "./useInstalledPlugins";
import "./plugins.css";

const TABS: readonly { id: PluginManagerTab; key: string }[] = [
  { id: "marketplace", key: "plugins.marketplace" },
  { id: "installed", key: "plugins.installed" },
  { id: "mcp", key: "plugins.mcpServers" },
];

function PluginManagerTabButton(props: { active: boolean; label: string; onSelect: () => void }) {
  return (
    <button type="button" role="tab" aria-selected={props.active} className={`plugin-tab${props.active ? " active" : ""}`} onClick={props.onSelect}>
      {props.label}
    </button>
  );
}

export type PluginManagerPanelProps = {
  plugins: InstalledPlugins;
  onOpenEditorView: (pluginId: string, viewId: string) => void;
};

/** The plugin manager side view: marketplace, installed plugins and MCP servers. */
export function PluginManagerPanel({ plugins, onOpenEditorView }: PluginManagerPanelProps) {
  const { t, localizeError } = useI18n();
  const [tab, setTab] = useState<PluginManagerTab>("marketplace");
  const [search, setSearch] = useState("");
  const { searchPluginCatalog, searchMcpRegistry } = plugins;

  // A search of the tab's kind runs a moment after the last change of tab or text.
  useEffect(() => {
    const kind = pluginManagerSearchKind(tab);
    if (kind === null) return;
    const timer = window.setTimeout(() => {
      void (kind === "catalog" ? searchPluginCatalog(search) : searchMcpRegistry(search));
    }, PLUGIN_SEARCH_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [tab, search, searchPluginCatalog, searchMcpRegistry]);

  const busy = plugins.pluginOperation !== null;
  const tabLoading = tab === "installed" ? plugins.pluginsLoading : tab === "marketplace" ? plugins.catalogLoading : plugins.mcpCatalogLoading;
  const refresh = () => {
    if (tab === "installed") void plugins.refreshPlugins();
    else if (tab === "marketplace") {
      void plugins.refreshPlugins();
      void searchPluginCatalog(search);
    } else void searchMcpRegistry(search);
  };
  const error = pluginManagerErrorText(tab, plugins);

  return (
    <section className="plugin-manager" aria-label={t("plugins.title")}>
      <header className="plugin-manager-header">
        <h2>{t("plugins.title")}</h2>
        <div className="plugin-manager-actions">
          <button type="button" className="plugin-button" disabled={busy} onClick={() => void plugins.installPluginPackage()}>
            {t("plugins.installPackage")}
          </button>
          <button type="button" className="plugin-button" disabled={busy} onClick={() => void plugins.installPluginDirectory()}>
            {t("plugins.installDirectory")}
          </button>
          <button type="button" className="plugin-button" disabled={busy || tabLoading} onClick={refresh}>
            {t("plugins.refresh")}
          </button>
        </div>
      </header>
      <div className="plugin-tabs" role="tablist" aria-label={t("plugins.sections")}>
        {TABS.map((entry) => (
          <PluginManagerTabButton key={entry.id} active={tab === entry.id} label={t(entry.key)} onSelect={() => setTab(entry.id)} />
        ))}
      </div>
      <input
        className="plugin-search"
        type="search"
        aria-label={t("plugins.searchPlaceholder")}
        placeholder={t(pluginManagerPlaceholderKey(tab))}
        value={search}
        onChange={(event) => setSearch(event.target.value)}
      />
      {error && (
        <p className="plugin-error" role="alert">
          {localizeError(error)}
        </p>
      )}
      <div className="plugin-manager-body">
        {tab === "marketplace" && (
          <PluginCatalogList
            items={plugins.catalogPlugins}
            loading={plugins.catalogLoading}
            operation={plugins.pluginOperation}
            onInstall={(item) => void plugins.installCatalogPlugin(item)}
          />
        )}
        {tab === "installed" && (
          <InstalledPluginList
            plugins={plugins.plugins}
            loading={plugins.pluginsLoading}
            search={search}
            operation={plugins.pluginOperation}
            onToggle={(id, enabled) => void plugins.setPluginEnabled(id, enabled)}
            onUninstall={(item) => void plugins.uninstallPlugin(item)}
            onOpenEditorView={onOpenEditorView}
          />
        )}
        {tab === "mcp" && (
          <McpServerList
            servers={plugins.mcpServers}
            results={plugins.mcpCatalogServers}
            loading={plugins.mcpCatalogLoading}
            operation={plugins.pluginOperation}
            onAdd={(item) => void plugins.addMcpServer(item)}
            onAddCustom={plugins.addCustomMcpServer}
            onToggle={(name, enabled) => void plugins.setMcpServerEnabled(name, enabled)}
            onRemove={(server) => void plugins.removeMcpServer(server)}
          />
        )}
      </div>
    </section>
  );
}

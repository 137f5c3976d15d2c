import { useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { pluginEditorViews } from "./model/editor-views";
import {
  filterPluginManagerEntries,
  groupPluginManagerEntries,
  pluginCardBusy,
  pluginCardIcon,
  pluginCategoryKey,
  pluginEntryKey,
} from "./model/manager-rules";
import { PluginDataIcon, PluginToggle } from "./PluginParts";
import type { PluginListItem } from "./model/plugin-state";

export type InstalledPluginListProps = {
  plugins: readonly PluginListItem[];
  loading: boolean;
  search: string;
  operation: string | null;
  onToggle: (pluginId: string, enabled: boolean) => void;
  onUninstall: (plugin: PluginListItem) => void;
  onOpenEditorView: (pluginId: string, viewId: string) => void;
};

export function InstalledPluginList(props: InstalledPluginListProps) {
  const { t, locale, localizeError } = useI18n();
  const [packsOpen, setPacksOpen] = useState(false);
  const label = t("plugins.languagePacks");
  const visible = filterPluginManagerEntries(props.plugins, props.search, label);
  if (props.loading) return <p className="plugin-list-note">{t("plugins.loading")}</p>;
  if (visible.length === 0) return <p className="plugin-list-note">{t("plugins.empty")}</p>;
  const groups = groupPluginManagerEntries(visible);
  const searching = props.search !== "";
  const packsExpanded = searching || packsOpen;

  return (
    <div className="plugin-list" data-testid="installed-plugin-list">
      {groups.languagePacks.length > 0 && (
        <section className="plugin-pack-group">
          <button
            type="button"
            className="plugin-pack-header"
            aria-expanded={packsExpanded}
            disabled={searching}
            title={t(packsExpanded ? "plugins.collapseLanguagePacks" : "plugins.expandLanguagePacks")}
            onClick={() => setPacksOpen((open) => !open)}
          >
            <span className="plugin-pack-chevron" aria-hidden="true">
              {packsExpanded ? "▾" : "▸"}
            </span>
            <span className="plugin-pack-title">
              <strong>{label}</strong>
              <small>{t("plugins.languagePacksDescription", { count: groups.languagePacks.length })}</small>
            </span>
            <span className="plugin-pack-count">{groups.languagePacks.length}</span>
          </button>
          {packsExpanded && (
            <ul className="plugin-pack-list">
              {groups.languagePacks.map((pack) => (
                <li key={pluginEntryKey(pack)} className="plugin-pack" data-plugin-id={pack.id}>
                  <span className="plugin-pack-name">
                    {pack.name}
                    {pack.version && <span className="plugin-version"> v{pack.version}</span>}
                  </span>
                  <span className="plugin-id">{pack.id}</span>
                  {pack.canToggle && (
                    <PluginToggle
                      checked={pack.enabled}
                      disabled={props.operation === `toggle:${pack.id}`}
                      onChange={(enabled) => props.onToggle(pack.id, enabled)}
                    />
                  )}
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
      {groups.plugins.map((plugin) => {
        const busy = pluginCardBusy(plugin.id, props.operation);
        const firstView = pluginEditorViews(plugin, locale)[0];
        const invalid = Boolean(plugin.validationError);
        return (
          <article key={pluginEntryKey(plugin)} className={`plugin-card${invalid ? " invalid" : ""}`} data-plugin-id={plugin.id}>
            <PluginDataIcon dataUrl={pluginCardIcon(plugin)} />
            <div className="plugin-card-body">
              <div className="plugin-card-title">
                <strong>{plugin.name}</strong>
                {plugin.version && <span className="plugin-version">v{plugin.version}</span>}
              </div>
              <div className="plugin-id">{plugin.id}</div>
              {plugin.description && <p className="plugin-description">{plugin.description}</p>}
              <div className="plugin-tags">
                {(plugin.manifest?.categories ?? []).map((category) => (
                  <span key={category} className="plugin-tag">
                    {t(pluginCategoryKey(category))}
                  </span>
                ))}
                <span className="plugin-tag plugin-source">{t(plugin.source === "bundled" ? "plugins.sourceBundled" : "plugins.sourceUser")}</span>
                {invalid && (
                  <span className="plugin-tag plugin-invalid" title={localizeError(plugin.validationError)}>
                    {t("plugins.invalid")}
                  </span>
                )}
              </div>
              <div className="plugin-card-actions">
                {firstView && (
                  <button type="button" className="plugin-button" disabled={busy} onClick={() => props.onOpenEditorView(plugin.id, firstView.id)}>
                    {t("plugins.openEditorView")}
                  </button>
                )}
                {plugin.canToggle && (
                  <PluginToggle checked={plugin.enabled} disabled={busy || invalid} onChange={(enabled) => props.onToggle(plugin.id, enabled)} />
                )}
                {plugin.canUninstall && (
                  <button type="button" className="plugin-button danger" disabled={busy} onClick={() => props.onUninstall(plugin)}>
                    {t("plugins.uninstall")}
                  </button>
                )}
              </div>
            </div>
          </article>
        );
      })}
    </div>
  );
}

import { useI18n } from "../../shared/i18n/I18nProvider";
import { pluginCatalogAction } from "./model/manager-rules";
import { CatalogPluginIcon } from "./PluginParts";
import type { PluginCatalogItem } from "./model/plugin-state";

export type PluginCatalogListProps = {
  items: readonly PluginCatalogItem[];
  loading: boolean;
  operation: string | null;
  onInstall: (item: PluginCatalogItem) => void;
};

export function PluginCatalogList(props: PluginCatalogListProps) {
  const { t } = useI18n();
  if (props.loading) return <p className="plugin-list-note">{t("plugins.marketplaceLoading")}</p>;
  if (props.items.length === 0) return <p className="plugin-list-note">{t("plugins.marketplaceEmpty")}</p>;
  return (
    <div className="plugin-list" data-testid="plugin-catalog-list">
      {props.items.map((item) => {
        const action = pluginCatalogAction(item);
        return (
          <article key={item.id} className={`plugin-card${item.state === "incompatible" ? " invalid" : ""}`} data-plugin-id={item.id}>
            <CatalogPluginIcon url={item.iconUrl} />
            <div className="plugin-card-body">
              <div className="plugin-card-title">
                <strong>{item.name}</strong>
                {item.version && <span className="plugin-version">v{item.version}</span>}
              </div>
              <div className="plugin-id">{item.id}</div>
              {item.description && <p className="plugin-description">{item.description}</p>}
              <div className="plugin-tags">
                {item.publisher && <span className="plugin-tag plugin-publisher">{item.publisher}</span>}
                {(item.categories ?? []).map((category) => (
                  <span key={category} className="plugin-tag">
                    {category}
                  </span>
                ))}
                {item.installedVersion && <span className="plugin-tag">{t("plugins.installedVersion", { version: item.installedVersion })}</span>}
                {item.compatibilityError && (
                  <span className="plugin-tag plugin-invalid" title={item.compatibilityError}>
                    {t("plugins.incompatible")}
                  </span>
                )}
              </div>
              <div className="plugin-card-actions">
                {action.kind === "button" ? (
                  <button
                    type="button"
                    className="plugin-button primary"
                    disabled={props.operation === `catalog:${item.id}`}
                    onClick={() => props.onInstall(item)}
                  >
                    {t(action.key)}
                  </button>
                ) : (
                  <span className="plugin-state-label">{t(action.key)}</span>
                )}
              </div>
            </div>
          </article>
        );
      })}
    </div>
  );
}

import { type FormEvent, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { mcpRegistryResultAction, mcpServerVersionLabel } from "./model/manager-rules";
import { PluginToggle } from "./PluginParts";
import type { McpRegistrySearchItem, McpServerConfig } from "./model/plugin-state";

export type McpServerListProps = {
  servers: readonly McpServerConfig[];
  results: readonly McpRegistrySearchItem[];
  loading: boolean;
  operation: string | null;
  onAdd: (item: McpRegistrySearchItem) => void;
  onAddCustom: (name: string, url: string) => Promise<boolean>;
  onToggle: (name: string, enabled: boolean) => void;
  onRemove: (server: McpServerConfig) => void;
};

function ManualServerForm(props: { operation: string | null; onAddCustom: McpServerListProps["onAddCustom"]; onClose: () => void }) {
  const { t } = useI18n();
  const [name, setName] = useState("");
  const [url, setUrl] = useState("");
  const busy = props.operation?.startsWith("mcp-add-custom:") ?? false;
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (name.trim() === "" || url.trim() === "") return;
    if (await props.onAddCustom(name, url)) props.onClose();
  };
  return (
    <form className="mcp-manual-form" onSubmit={(event) => void submit(event)}>
      <label>
        <span>{t("plugins.mcpManualName")}</span>
        <input value={name} disabled={busy} placeholder={t("plugins.mcpManualNamePlaceholder")} onChange={(event) => setName(event.target.value)} />
      </label>
      <label>
        <span>{t("plugins.mcpManualUrl")}</span>
        <input value={url} disabled={busy} placeholder={t("plugins.mcpManualUrlPlaceholder")} onChange={(event) => setUrl(event.target.value)} />
      </label>
      <p className="plugin-hint">{t("plugins.mcpManualHint")}</p>
      <div className="plugin-card-actions">
        <button type="button" className="plugin-button" disabled={busy} onClick={props.onClose}>
          {t("plugins.mcpManualCancel")}
        </button>
        <button type="submit" className="plugin-button primary" disabled={busy}>
          {t("plugins.mcpManualSave")}
        </button>
      </div>
    </form>
  );
}

export function McpServerList(props: McpServerListProps) {
  const { t } = useI18n();
  // The form lives while it is open; closing it (cancel or success) clears both fields.
  const [formOpen, setFormOpen] = useState(false);
  return (
    <div className="plugin-list" data-testid="mcp-server-list">
      <div className="plugin-section-heading">
        <h3>{t("plugins.mcpConfigured")}</h3>
        <button type="button" className="plugin-button" disabled={props.operation !== null} onClick={() => setFormOpen(true)}>
          {t("plugins.mcpManualAdd")}
        </button>
      </div>
      {formOpen && <ManualServerForm operation={props.operation} onAddCustom={props.onAddCustom} onClose={() => setFormOpen(false)} />}
      {props.servers.length === 0 ? (
        <p className="plugin-list-note">{t("plugins.mcpConfiguredEmpty")}</p>
      ) : (
        props.servers.map((server) => {
          const busy = props.operation === `mcp-toggle:${server.name}` || props.operation === `mcp-remove:${server.name}`;
          const version = mcpServerVersionLabel(server);
          return (
            <article key={server.name} className="plugin-card mcp-server" data-mcp-server={server.name}>
              <div className="plugin-card-body">
                <div className="plugin-card-title">
                  <strong>{server.title}</strong>
                  {version && <span className="plugin-version">{version}</span>}
                </div>
                <div className="plugin-id">{server.name}</div>
                {server.description && <p className="plugin-description">{server.description}</p>}
                <div className="plugin-tags">
                  <span className="plugin-tag">{t(server.source === "manual" ? "plugins.mcpManualSource" : "plugins.mcpRegistrySource")}</span>
                  <span className="plugin-tag">{t("plugins.mcpRemote")}</span>
                  <span className="plugin-url">{server.url}</span>
                </div>
                <div className="plugin-card-actions">
                  <PluginToggle checked={server.enabled} disabled={busy} label={server.title} onChange={(enabled) => props.onToggle(server.name, enabled)} />
                  <button type="button" className="plugin-button danger" disabled={busy} onClick={() => props.onRemove(server)}>
                    {t("plugins.mcpRemove")}
                  </button>
                </div>
              </div>
            </article>
          );
        })
      )}
      <div className="plugin-section-heading">
        <h3>{t("plugins.mcpRegistry")}</h3>
      </div>
      {props.loading ? (
        <p className="plugin-list-note">{t("plugins.mcpLoading")}</p>
      ) : props.results.length === 0 ? (
        <p className="plugin-list-note">{t("plugins.mcpEmpty")}</p>
      ) : (
        props.results.map((result) => {
          const action = mcpRegistryResultAction(result, props.servers);
          return (
            <article key={`${result.name}@${result.version}`} className="plugin-card mcp-result" data-mcp-result={result.name}>
              <div className="plugin-card-body">
                <div className="plugin-card-title">
                  <strong>{result.title}</strong>
                  {result.version && <span className="plugin-version">v{result.version}</span>}
                </div>
                <div className="plugin-id">{result.name}</div>
                {result.description && <p className="plugin-description">{result.description}</p>}
                <div className="plugin-tags">
                  {result.remoteUrl && <span className="plugin-tag">{t("plugins.mcpRemote")}</span>}
                  {(result.packageCount ?? 0) > 0 && <span className="plugin-tag">{t("plugins.mcpLocalPackages", { count: result.packageCount })}</span>}
                </div>
                <div className="plugin-card-actions">
                  {action.kind === "label" ? (
                    <span className="plugin-state-label">{t(action.key)}</span>
                  ) : (
                    <button
                      type="button"
                      className="plugin-button primary"
                      disabled={!action.canAdd || props.operation === `mcp-add:${result.name}`}
                      title={action.canAdd ? undefined : t("plugins.mcpLocalUnsupported")}
                      onClick={() => props.onAdd(result)}
                    >
                      {t(action.key)}
                    </button>
                  )}
                </div>
              </div>
            </article>
          );
        })
      )}
      <p className="plugin-hint mcp-security-note">{t("plugins.mcpSecurityNote")}</p>
    </div>
  );
}

import type { ReactNode } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { contributionBuildAdapter } from "./model/manager-rules";
import { PluginConfigurationEditor } from "./PluginConfigurationEditor";
import type { PluginListItem } from "./model/plugin-state";
import type { BuildPanelRequest } from "../../workbench/frame/registry";
import "./plugins.css";

export type ResolvedPluginView = { plugin: PluginListItem; container: { id: string; title: string } };

export type PluginContributionPanelProps = {
  view: ResolvedPluginView;
  workspacePath: string | null;
  onOpenEditorView: (pluginId: string, viewId: string) => void;
  /** The build panel of an adapter's type, when the workbench has one for it. */
  renderBuildPanel?: (request: BuildPanelRequest) => ReactNode;
};

function ContributionList({ title, items }: { title: string; items: readonly (string | undefined)[] }) {
  const shown = items.filter((item): item is string => typeof item === "string" && item !== "");
  if (shown.length === 0) return null;
  return (
    <section className="plugin-contribution-list">
      <h3>{title}</h3>
      <ul>
        {shown.map((item, index) => (
          <li key={`${index}:${item}`}>{item}</li>
        ))}
      </ul>
    </section>
  );
}

/** The side view of a plugin's activity bar container. */
export function PluginContributionPanel({ view, workspacePath, onOpenEditorView, renderBuildPanel }: PluginContributionPanelProps) {
  const { t } = useI18n();
  const { plugin, container } = view;
  const adapter = contributionBuildAdapter(plugin, container.id);
  if (adapter && renderBuildPanel) {
    const panel = renderBuildPanel({ type: adapter.type, title: container.title, workspacePath, pluginId: plugin.id, containerId: container.id });
    if (panel) return <>{panel}</>;
  }
  const contributes = plugin.manifest?.contributes ?? {};
  const configurations = contributes.configuration ?? [];
  const views = (contributes.views ?? []).filter((item) => item.container === container.id);
  const editorViews = contributes.editorViews ?? [];
  return (
    <section className="plugin-contribution-panel" data-plugin-id={plugin.id} aria-label={container.title}>
      <header className="plugin-manager-header">
        <h2>{container.title}</h2>
      </header>
      <div className="plugin-manager-body">
        <section className="plugin-overview">
          <strong>{plugin.name}</strong>
          <div className="plugin-id">
            {plugin.id}
            {plugin.version ? ` · v${plugin.version}` : ""}
          </div>
          {plugin.description && <p className="plugin-description">{plugin.description}</p>}
        </section>
        {configurations.length > 0 ? (
          configurations.map((configuration) => (
            <PluginConfigurationEditor key={configuration.id} pluginId={plugin.id} configuration={configuration} workspacePath={workspacePath} />
          ))
        ) : (
          <section className="plugin-config-section">
            <h3>{t("plugins.configuration")}</h3>
            <p className="plugin-hint">{t("plugins.noConfiguration")}</p>
          </section>
        )}
        <ContributionList title={t("plugins.views")} items={views.map((item) => item.name ?? item.id)} />
        {editorViews.length > 0 && (
          <section className="plugin-contribution-list">
            <h3>{t("plugins.editorViews")}</h3>
            {editorViews.map((editorView) => (
              <button key={editorView.id} type="button" className="plugin-editor-view-button" onClick={() => onOpenEditorView(plugin.id, editorView.id)}>
                <span>{editorView.title}</span>
                <small>{t("plugins.openEditorView")}</small>
              </button>
            ))}
          </section>
        )}
        <ContributionList title={t("plugins.commands")} items={(contributes.commands ?? []).map((item) => item.title)} />
        <ContributionList title={t("plugins.tasks")} items={(contributes.tasks ?? []).map((item) => item.label)} />
        <ContributionList title={t("plugins.agentTools")} items={(contributes.agentTools ?? []).map((item) => item.title)} />
        <ContributionList title={t("plugins.skills")} items={(contributes.skills ?? []).map((item) => item.name)} />
        <ContributionList title={t("plugins.rules")} items={(contributes.rules ?? []).map((item) => item.name)} />
      </div>
    </section>
  );
}

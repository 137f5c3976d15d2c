import { useI18n } from "../../shared/i18n/I18nProvider";
import type { EditorPaneViewProps } from "../../workbench/panes/registry";
import { PluginConfigurationEditor } from "./PluginConfigurationEditor";
import type { PluginConfigurationContribution } from "./model/plugin-state";
import "./plugins.css";

/** The editor pane of a plugin editor tab: the view's configuration form. */
export function PluginEditorPane({ tab, operations }: EditorPaneViewProps) {
  const { t } = useI18n();
  const ref = tab.pluginEditor;
  if (!ref) return <div className="plugin-editor-pane plugin-list-note">{t("plugins.editorViewUnavailable")}</div>;
  const configuration = ref.configuration as PluginConfigurationContribution;
  return (
    <div className="plugin-editor-pane" data-plugin-id={ref.pluginId}>
      <header className="plugin-editor-header">
        <h2>{tab.name}</h2>
        <p className="plugin-hint">{t("plugins.editorViewFrom", { name: ref.pluginName })}</p>
      </header>
      <PluginConfigurationEditor pluginId={ref.pluginId} configuration={configuration} workspacePath={operations?.state.workspacePath ?? null} />
    </div>
  );
}

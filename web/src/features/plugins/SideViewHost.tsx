import type { ReactNode } from "react";
import type { PluginActivityEntry, SideViewId } from "../../workbench/layout/model/layout-model";
import type { BuildPanelRequest } from "../../workbench/frame/registry";
import { PluginContributionPanel } from "./PluginContributionPanel";
import { PluginManagerPanel } from "./PluginManagerPanel";
import type { InstalledPlugins } from "./useInstalledPlugins";

export type SideViewHostProps = {
  activeSideView: SideViewId;
  plugins: InstalledPlugins;
  activityEntries: readonly PluginActivityEntry[];
  workspacePath: string | null;
  onOpenEditorView: (pluginId: string, viewId: string) => void;
  renderBuildPanel?: (request: BuildPanelRequest) => ReactNode;
};

/** The plugins' side view: the plugin manager, or the panel of an installed plugin's container; nothing for another view. */
export function SideViewHost(props: SideViewHostProps) {
  if (props.activeSideView === "plugins") {
    return <PluginManagerPanel plugins={props.plugins} onOpenEditorView={props.onOpenEditorView} />;
  }
  const entry = props.activityEntries.find((item) => item.viewId === props.activeSideView);
  const plugin = entry ? props.plugins.plugins.find((item) => item.id === entry.pluginId) : undefined;
  if (entry && plugin) {
    return (
      <PluginContributionPanel
        key={entry.viewId}
        view={{ plugin, container: entry.container }}
        workspacePath={props.workspacePath}
        onOpenEditorView={props.onOpenEditorView}
        renderBuildPanel={props.renderBuildPanel}
      />
    );
  }
  return null;
}

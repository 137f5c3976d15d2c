// The plugins' state held for the frame (the activity bar and the build
// control read the installed list), the plugin manager and the plugins'
// containers as side views, and their activity bar buttons.
import { createContext, type ReactNode, useContext } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { ActivityButton, EXPLORER_ICON_PATH, FrameIcon } from "../../workbench/frame/ActivityButton";
import type { SideViewId } from "../../workbench/layout/model/layout-model";
import { buildPanelContribution } from "../../workbench/frame/registry";
import { type FrameServices, FrameServicesContext, useFrameServices } from "../../workbench/frame/services";
import { useSideViewState } from "../../workbench/frame/sideView";
import { SideViewHost } from "./SideViewHost";
import { type InstalledPlugins, useInstalledPlugins } from "./useInstalledPlugins";
import { usePluginEditorTabs } from "./usePluginEditorTabs";

type PluginsState = { list: InstalledPlugins; openEditorView: (pluginId: string, viewId: string) => void };

const PluginsContext = createContext<PluginsState | null>(null);

export function PluginsProvider({ children }: { children: ReactNode }) {
  const { locale } = useI18n();
  const services = useFrameServices();
  const { documents, tabs, setStatus, frame } = services;
  const list = useInstalledPlugins(documents.setExtensionManifests, locale, setStatus);
  const editorTabs = usePluginEditorTabs({ plugins: list.plugins, tabs, setStatus, revealEditor: frame.revealEditor });
  const value = { ...services, plugins: { installed: list.plugins, activityEntries: list.activityEntries } };
  return (
    <PluginsContext.Provider value={{ list, openEditorView: editorTabs.openPluginEditorView }}>
      <FrameServicesContext.Provider value={value}>{children}</FrameServicesContext.Provider>
    </PluginsContext.Provider>
  );
}

/** The plugin manager, and a container's panel for a container whose plugin is installed. */
export function ownsPluginView(viewId: string, services: FrameServices): boolean {
  if (viewId === "plugins") return true;
  const entry = services.plugins?.activityEntries.find((item) => item.viewId === viewId);
  return entry !== undefined && services.plugins!.installed.some((plugin) => plugin.id === entry.pluginId);
}

export function PluginSideView({ viewId }: { viewId: string }) {
  const { workspace } = useFrameServices();
  const state = useContext(PluginsContext);
  if (!state) throw new Error("the plugins' side view outside its provider");
  const renderBuildPanel = buildPanelContribution();
  return (
    <SideViewHost
      activeSideView={viewId as SideViewId}
      plugins={state.list}
      activityEntries={state.list.activityEntries}
      workspacePath={workspace.state.workspacePath}
      onOpenEditorView={state.openEditorView}
      renderBuildPanel={renderBuildPanel ?? undefined}
    />
  );
}

/** The plugins' containers, then the plugin manager. */
export function PluginActivity() {
  const { t } = useI18n();
  const { plugins } = useFrameServices();
  const { activeSideView, sideOpen, select } = useSideViewState();
  return (
    <>
      {(plugins?.activityEntries ?? []).map((entry) => (
        <ActivityButton
          key={entry.viewId}
          className="activity-plugin"
          title={entry.container.title}
          active={sideOpen && activeSideView === entry.viewId}
          onClick={() => select(entry.viewId as SideViewId)}
        >
          {/* Plugin icons are shown only as data URLs in an image, never inserted as markup. */}
          {entry.iconDataUrl?.startsWith("data:") ? <img src={entry.iconDataUrl} alt="" width={22} height={22} /> : <FrameIcon path={EXPLORER_ICON_PATH} />}
        </ActivityButton>
      ))}
      <ActivityButton title={t("plugins.title")} active={sideOpen && activeSideView === "plugins"} onClick={() => select("plugins")}>
        <FrameIcon path="M6 2.5a1.5 1.5 0 0 1 3 0V4h3v3h-1a1.5 1.5 0 0 0 0 3h1v3H9v-1a1.5 1.5 0 0 0-3 0v1H3v-3h1a1.5 1.5 0 0 0 0-3H3V4h3z" />
      </ActivityButton>
    </>
  );
}

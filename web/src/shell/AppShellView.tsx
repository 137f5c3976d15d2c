import { type ComponentType, createElement } from "react";
import { useI18n } from "../shared/i18n/I18nProvider";
import { ContextMenu } from "../shared/ContextMenu";
import { PathNameDialog } from "../shared/usePathNameDialog";
import { statusMeta, terminalToggleTooltipKey, workbenchPanelModeHasTerminal } from "../workbench/layout/model/layout-model";
import { FrameIcon } from "../workbench/frame/ActivityButton";
import {
  activityItemContributions,
  agentPaneContribution,
  bottomPanelContribution,
  dialogContributions,
  overlayContributions,
  type PartContribution,
  sideViewContributions,
  statusItemContributions,
  topBarItemContributions,
} from "../workbench/frame/registry";
import { type FrameServices, useFrameServices } from "../workbench/frame/services";
import { panesShown, useSideViewState } from "../workbench/frame/sideView";
import { editorStatusMetaTab } from "./editor/model/status-meta";
import { ShellEditor } from "./editor/ShellEditor";
import { ShellMenuBar } from "./ShellMenuBar";
import { workbenchStyle } from "./usePaneResize";

const ICONS: Record<string, string> = {
  back: "M10 3 5 8l5 5",
  forward: "M6 3l5 5-5 5",
  sidebar: "M2 3h12v10H2zM6 3v10",
  panel: "M2 3h12v10H2zM2 10h12",
  agent: "M2 3h12v10H2zM10 3v10",
  minimize: "M3 8h10",
  maximize: "M3.5 3.5h9v9h-9z",
  restore: "M5.5 2.5h8v8M2.5 5.5h8v8h-8z",
  close: "M3.5 3.5l9 9M12.5 3.5l-9 9",
  settings: "M8 5.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5zM8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4",
};

const Icon = ({ name }: { name: string }) => <FrameIcon path={ICONS[name]} />;

/** Draws the registered parts in their order. */
function Parts({ parts }: { parts: readonly PartContribution[] }) {
  return parts.map(({ id, Part }) => <Part key={id} />);
}

/** The top bar: menus, history buttons, pane toggles, settings, the features' items and the window's controls. */
function ShellTopBar() {
  const { t } = useI18n();
  const { frame, chrome, editor, window: windowControls } = useFrameServices();
  const { mode, sideOpen, agentOpen } = panesShown(frame.layout);
  const toggle = (active: boolean, labelKey: string, icon: string, onClick: () => void, pressed = true) => (
    <button
      type="button"
      className={`icon-button${active ? " active" : ""}`}
      aria-pressed={pressed ? active : undefined}
      title={t(labelKey)}
      aria-label={t(labelKey)}
      onClick={onClick}
    >
      <Icon name={icon} />
    </button>
  );
  return (
    <header className="topbar" onContextMenu={(event) => chrome.onChromeContextMenu(event, "Brackwen")}>
      <div className="topbar-icon" onMouseDown={windowControls.startDrag} aria-hidden="true">
        <span className="app-icon">B</span>
      </div>
      <ShellMenuBar />
      <span className="topbar-badge" title={t("topbar.testBuild.title")}>
        {t("topbar.testBuild")}
      </span>
      <div className="topbar-navigation" role="group" aria-label={t("topbar.navigationHistory")}>
        <button type="button" className="icon-button" title={t("topbar.navigateBack")} aria-label={t("topbar.navigateBack")} disabled={!editor.canGoBack} onClick={() => editor.navigate("back")}>
          <Icon name="back" />
        </button>
        <button type="button" className="icon-button" title={t("topbar.navigateForward")} aria-label={t("topbar.navigateForward")} disabled={!editor.canGoForward} onClick={() => editor.navigate("forward")}>
          <Icon name="forward" />
        </button>
      </div>
      <div className="topbar-drag-region" data-testid="topbar-drag-region" onMouseDown={windowControls.startDrag} />
      <div className="topbar-panel-toggles" role="group" aria-label={t("layout.panelToggles")}>
        {toggle(sideOpen, sideOpen ? "layout.closeFileTreePane" : "layout.openFileTreePane", "sidebar", frame.toggleFileTree)}
        {toggle(workbenchPanelModeHasTerminal(mode), terminalToggleTooltipKey(mode), "panel", frame.toggleTerminal, false)}
        {toggle(agentOpen, agentOpen ? "layout.closeAiPane" : "layout.openAiPane", "agent", frame.toggleAgentPane)}
      </div>
      <button
        type="button"
        className={`icon-button topbar-settings${chrome.settingsPanel.open ? " active" : ""}`}
        aria-pressed={chrome.settingsPanel.open}
        title={t("topbar.settings")}
        aria-label={t("topbar.settings")}
        onClick={chrome.toggleSettings}
      >
        <Icon name="settings" />
      </button>
      <Parts parts={topBarItemContributions()} />
      <div className="window-controls" role="group" aria-label={t("window.controls")}>
        <button type="button" className="window-button" title={t("window.minimize")} aria-label={t("window.minimize")} onClick={windowControls.minimize}>
          <Icon name="minimize" />
        </button>
        <button
          type="button"
          className="window-button"
          title={t(windowControls.maximized ? "window.restore" : "window.maximize")}
          aria-label={t(windowControls.maximized ? "window.restore" : "window.maximize")}
          onClick={windowControls.toggleMaximize}
        >
          <Icon name={windowControls.maximized ? "restore" : "maximize"} />
        </button>
        <button type="button" className="window-button close" title={t("window.close")} aria-label={t("window.close")} onClick={windowControls.close}>
          <Icon name="close" />
        </button>
      </div>
    </header>
  );
}

/** The activity bar: the side views' buttons, the features' items and settings. */
function ShellActivityBar() {
  const { t } = useI18n();
  const { chrome } = useFrameServices();
  const items = activityItemContributions();
  return (
    <nav className="activity-bar" aria-label={t("activity.aria")} onContextMenu={(event) => chrome.onChromeContextMenu(event, t("activity.aria"))}>
      {sideViewContributions().map(({ id, Activity }) => Activity && <Activity key={id} />)}
      {items.length > 0 && (
        <div className="activity-bar-build">
          <Parts parts={items} />
        </div>
      )}
      <div className="activity-bar-bottom">
        <button
          type="button"
          className={`activity-button${chrome.settingsPanel.open ? " active" : ""}`}
          title={t("topbar.settings")}
          aria-label={t("topbar.settings")}
          aria-pressed={chrome.settingsPanel.open}
          onClick={chrome.toggleSettings}
        >
          <Icon name="settings" />
        </button>
      </div>
    </nav>
  );
}

/** The registered side view that shows the active view: the first that owns it, else the fallback. */
function sideViewFor(viewId: string, services: FrameServices): ComponentType<{ viewId: string }> | null {
  const views = sideViewContributions();
  const owner = views.find((view) => view.owns?.(viewId, services)) ?? views.filter((view) => !view.owns).at(-1);
  return owner?.View ?? null;
}

/** The side pane with the active side view. */
function ShellSidePane() {
  const services = useFrameServices();
  const { activeSideView, sideOpen } = useSideViewState();
  const View = sideViewFor(activeSideView, services);
  return (
    <aside className="file-tree-pane" hidden={!sideOpen} data-side-view={activeSideView}>
      {View && createElement(View, { viewId: activeSideView })}
    </aside>
  );
}

/** The status line under the centre pane: the last message, the active tab's details and the features' items. */
function ShellStatusLine() {
  const { t, formatMessage } = useI18n();
  const { status, editor, chrome } = useFrameServices();
  const meta = statusMeta(editorStatusMetaTab(editor.activeTab) ?? null);
  const statusText = formatMessage(status);
  const metaText = "key" in meta ? t(meta.key, meta.params) : meta.text;
  return (
    <footer className="status-line" onContextMenu={(event) => chrome.onChromeContextMenu(event, statusText)}>
      <span className="status-message">{statusText}</span>
      <span className="status-meta">{metaText}</span>
      <Parts parts={statusItemContributions()} />
    </footer>
  );
}

/** The main window's frame; each part reads the services it shows from the frame's context. */
export function AppShellView() {
  const { t } = useI18n();
  const { frame, chrome } = useFrameServices();
  const { layout, attachWorkbench, attachCenter, workspaceSwitching, startResize, bottomPanelKey, zoomIndicator } = frame;
  const { mode, hidesEditor, sideOpen, agentOpen } = panesShown(layout);
  const BottomPanel = bottomPanelContribution();
  const AgentPane = agentPaneContribution();

  return (
    <>
      <div className="app-shell" aria-busy={workspaceSwitching || undefined}>
        <ShellTopBar />
        <main
          ref={attachWorkbench}
          className="workbench"
          data-panel-mode={mode}
          data-side-open={sideOpen}
          data-agent-open={agentOpen}
          style={workbenchStyle(layout)}
          inert={workspaceSwitching || undefined}
        >
          <ShellActivityBar />
          <ShellSidePane />
          <div
            className="pane-resizer pane-resizer-left"
            role="separator"
            aria-orientation="vertical"
            aria-label={t("layout.resizeFileTree")}
            hidden={!sideOpen}
            onPointerDown={(event) => startResize("left", event)}
            onContextMenu={(event) => chrome.onChromeContextMenu(event, t("layout.resizeFileTree"))}
          />
          <section ref={attachCenter} className="center-pane" hidden={hidesEditor}>
            <ShellEditor />
            {workbenchPanelModeHasTerminal(mode) && (
              <>
                <div
                  className="pane-resizer pane-resizer-bottom"
                  role="separator"
                  aria-orientation="horizontal"
                  aria-label={t("layout.resizeTerminalPane")}
                  onPointerDown={(event) => startResize("bottom", event)}
                />
                <div className="bottom-panel" key={bottomPanelKey}>
                  {BottomPanel && createElement(BottomPanel)}
                </div>
              </>
            )}
            {zoomIndicator.indicatorVisible && (
              <div className="zoom-indicator" role="status">
                {zoomIndicator.indicatorText}
              </div>
            )}
            <ShellStatusLine />
          </section>
          <div
            className="pane-resizer pane-resizer-right"
            role="separator"
            aria-orientation="vertical"
            aria-label={t("layout.resizeAiPane")}
            hidden={!agentOpen || hidesEditor}
            onPointerDown={(event) => startResize("right", event)}
            onContextMenu={(event) => chrome.onChromeContextMenu(event, t("layout.resizeAiPane"))}
          />
          <aside className="ai-pane" hidden={!agentOpen}>
            {AgentPane && createElement(AgentPane)}
          </aside>
        </main>

        {workspaceSwitching && (
          <div className="workspace-switch-overlay" role="status">
            <div className="workspace-switch-card">
              <div className="spinner" aria-hidden="true" />
              <strong>{t("workspace.switching.title")}</strong>
              <p>{t("workspace.switching.detail")}</p>
            </div>
          </div>
        )}
        {chrome.pathNameRequest && <PathNameDialog key={chrome.pathNameRequest.id} request={chrome.pathNameRequest} onSettle={chrome.settlePathName} />}
        <Parts parts={overlayContributions()} />
        {chrome.contextMenu && <ContextMenu request={chrome.contextMenu} onClose={chrome.closeContextMenu} />}
      </div>
      <Parts parts={dialogContributions()} />
    </>
  );
}

import { type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent, type ReactNode, type RefObject, useState } from "react";
import { useI18n } from "../shared/i18n/I18nProvider";
import type { StatusMessage } from "../shared/i18n/model/translate";
import { ContextMenu, type ContextMenuRequest } from "../shared/ContextMenu";
import { type AppLayoutState, type PluginActivityEntry, type SideViewId, statusMeta, type StatusMetaTab, terminalToggleTooltipKey, workbenchPanelModeHasTerminal, workbenchPanelModeHidesEditor } from "../workbench/layout/model/layout-model";
import { MENU_ENTRIES, MENU_LABEL_KEYS, type MenuActions, type MenuId, recentWorkspaceMenuItems, visibleMenus } from "./model/menus";
import type { ResizeTarget } from "./useAppShellLayoutFrame";
import { workbenchStyle } from "./useAppShellLayoutFrame";
import { PathNameDialog, type PathNameMode } from "../shared/usePathNameDialog";
import { UserMenu, type UserMenuView } from "../features/profile/UserMenu";

/** The settings panel, the user menu and the avatar dialog, handed to the view as one model. */
export type ShellAccountView = {
  settingsOpen: boolean;
  onToggleSettings: () => void;
  settingsPanel: ReactNode;
  userMenu: UserMenuView;
  avatarCropDialog: ReactNode;
};

export type AppShellViewProps = {
  layout: AppLayoutState;
  status: StatusMessage;
  openMenu: MenuId | null;
  setOpenMenu: (menu: MenuId | null) => void;
  menuActions: MenuActions;
  navigation: { canGoBack: boolean; canGoForward: boolean };
  /** The top bar's back and forward buttons. */
  onNavigate?: (direction: "back" | "forward") => void;
  /** The active editor tab, for the status line's right side. */
  statusMetaTab?: StatusMetaTab | null;
  /** The editor workbench, mounted in the centre pane. */
  editorPane?: ReactNode;
  maximized: boolean;
  activeSideView: SideViewId;
  /** The build control in the lower part of the activity bar. */
  buildControl?: ReactNode;
  bottomPanelKey: number;
  /** The bottom panel's content, mounted afresh with each `bottomPanelKey`. */
  bottomPanel?: ReactNode;
  /** Activity bar entries of the plugins' containers. */
  pluginActivityEntries?: readonly PluginActivityEntry[];
  zoomIndicator: { indicatorVisible: boolean; indicatorText: string };
  contextMenu: ContextMenuRequest | null;
  closeContextMenu: () => void;
  pathNameRequest: { id: number; mode: PathNameMode; value: string } | null;
  settlePathName: (name: string | null) => void;
  workspaceSwitching: boolean;
  workbenchRef: RefObject<HTMLElement | null>;
  centerRef: RefObject<HTMLElement | null>;
  onStartResize: (target: ResizeTarget, event: ReactPointerEvent<HTMLElement>) => void;
  onToggleFileTree: () => void;
  onToggleTerminal: () => void;
  onToggleAgentPane: () => void;
  onSelectSideView: (view: SideViewId) => void;
  onChromeContextMenu: (event: ReactMouseEvent, title: string, label?: string) => void;
  onStartWindowDrag: (event: ReactMouseEvent) => void;
  onMinimize: () => void;
  onToggleMaximize: () => void;
  onClose: () => void;
  account: ShellAccountView;
  /** The agent pane's content, mounted in the right-hand aside. */
  agentPane?: ReactNode;
  /** The explorer's content, mounted in the side view while it is active. */
  explorerPane?: ReactNode;
  /** The side view's content for the active view (file tree, plugin manager, plugin container). */
  sideViewPane?: ReactNode;
};

/** File → Recent Workspaces: the newest three, the rest under More. */
function RecentWorkspacesMenu(props: { label: string; actions: MenuActions; close: () => void }) {
  const { t } = useI18n();
  const [open, setOpen] = useState<"none" | "recent" | "more">("none");
  const { visible, more } = recentWorkspaceMenuItems(props.actions.recentWorkspaces);
  const item = (path: string) => (
    <button
      key={path}
      type="button"
      role="menuitem"
      className="menu-item"
      title={path}
      onMouseDown={(event) => event.preventDefault()}
      onClick={() => {
        props.close();
        props.actions.openRecentWorkspace(path);
      }}
    >
      <span>{path}</span>
    </button>
  );
  return (
    <div className="menu-submenu-root" onMouseLeave={() => setOpen("none")}>
      <button
        type="button"
        role="menuitem"
        aria-haspopup="menu"
        aria-expanded={open !== "none"}
        className="menu-item"
        onMouseEnter={() => setOpen("recent")}
        onClick={() => setOpen(open === "none" ? "recent" : "none")}
      >
        <span>{props.label}</span>
        <span className="menu-shortcut">▸</span>
      </button>
      {open !== "none" && (
        <div className="menu-dropdown menu-submenu" role="menu" aria-label={props.label}>
          {visible.length === 0 ? (
            <button type="button" role="menuitem" className="menu-item" disabled>
              <span>{t("menu.file.noRecentWorkspaces")}</span>
            </button>
          ) : (
            visible.map(item)
          )}
          {more.length > 0 && (
            <div className="menu-submenu-root">
              <button
                type="button"
                role="menuitem"
                aria-haspopup="menu"
                aria-expanded={open === "more"}
                className="menu-item"
                onMouseEnter={() => setOpen("more")}
                onClick={() => setOpen(open === "more" ? "recent" : "more")}
              >
                <span>{t("menu.file.moreRecentWorkspaces")}</span>
                <span className="menu-shortcut">▸</span>
              </button>
              {open === "more" && (
                <div className="menu-dropdown menu-submenu" role="menu" aria-label={t("menu.file.moreRecentWorkspaces")}>
                  {more.map(item)}
                </div>
              )}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function Icon({ name }: { name: string }) {
  const paths: Record<string, string> = {
    back: "M10 3 5 8l5 5",
    forward: "M6 3l5 5-5 5",
    sidebar: "M2 3h12v10H2zM6 3v10",
    panel: "M2 3h12v10H2zM2 10h12",
    agent: "M2 3h12v10H2zM10 3v10",
    minimize: "M3 8h10",
    maximize: "M3.5 3.5h9v9h-9z",
    restore: "M5.5 2.5h8v8M2.5 5.5h8v8h-8z",
    close: "M3.5 3.5l9 9M12.5 3.5l-9 9",
    explorer: "M2 4h5l1.5 1.5H14V13H2z",
    plugins: "M6 2.5a1.5 1.5 0 0 1 3 0V4h3v3h-1a1.5 1.5 0 0 0 0 3h1v3H9v-1a1.5 1.5 0 0 0-3 0v1H3v-3h1a1.5 1.5 0 0 0 0-3H3V4h3z",
    settings: "M8 5.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5zM8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4",
  };
  return (
    <svg className="icon" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
      <path d={paths[name]} fill="none" stroke="currentColor" strokeWidth="1.3" />
    </svg>
  );
}

export function AppShellView({ workbenchRef, centerRef, ...props }: AppShellViewProps) {
  const { t, formatMessage } = useI18n();
  const { layout } = props;
  const mode = layout.workbenchPanelMode;
  const hidesEditor = workbenchPanelModeHidesEditor(mode);
  const sideOpen = layout.fileTreeOpen && mode !== "agent-only";
  const agentOpen = hidesEditor || layout.agentPaneOpen;
  const meta = statusMeta(props.statusMetaTab ?? null);
  const statusText = formatMessage(props.status);
  const metaText = "key" in meta ? t(meta.key, meta.params) : meta.text;

  return (
    <div className="app-shell" aria-busy={props.workspaceSwitching || undefined}>
      <header className="topbar" onContextMenu={(event) => props.onChromeContextMenu(event, "Brackwen")}>
        <div className="topbar-icon" onMouseDown={props.onStartWindowDrag} aria-hidden="true">
          <span className="app-icon">B</span>
        </div>
        <nav className="topbar-menu" aria-label={t("menu.aria")}>
          {visibleMenus().map((id) => (
            <div className="menu-root" key={id}>
              <button
                type="button"
                className={`menu-trigger${props.openMenu === id ? " open" : ""}`}
                aria-haspopup="menu"
                aria-expanded={props.openMenu === id}
                onClick={() => props.setOpenMenu(props.openMenu === id ? null : id)}
              >
                {t(MENU_LABEL_KEYS[id])}
              </button>
              {props.openMenu === id && (
                <div className="menu-dropdown" role="menu" aria-label={t(MENU_LABEL_KEYS[id])}>
                  {MENU_ENTRIES[id].filter((entry) => entry.visible?.(props.menuActions) ?? true).map((entry) => (
                    <div key={entry.key}>
                      {entry.dividerBefore && <div className="menu-divider" role="separator" />}
                      {entry.recentWorkspaces ? (
                        <RecentWorkspacesMenu
                          label={t(entry.key)}
                          actions={props.menuActions}
                          close={() => props.setOpenMenu(null)}
                        />
                      ) : (
                        <button
                          type="button"
                          role="menuitem"
                          className="menu-item"
                          disabled={entry.enabled ? !entry.enabled(props.menuActions) : false}
                          onMouseDown={(event) => event.preventDefault()}
                          onClick={() => {
                            props.setOpenMenu(null);
                            entry.run(props.menuActions);
                          }}
                        >
                          <span>{t(entry.key)}</span>
                          {entry.shortcut && <span className="menu-shortcut">{entry.shortcut}</span>}
                        </button>
                      )}
                    </div>
                  ))}
                </div>
              )}
            </div>
          ))}
        </nav>
        <span className="topbar-badge" title={t("topbar.testBuild.title")}>
          {t("topbar.testBuild")}
        </span>
        <div className="topbar-navigation" role="group" aria-label={t("topbar.navigationHistory")}>
          <button type="button" className="icon-button" title={t("topbar.navigateBack")} aria-label={t("topbar.navigateBack")} disabled={!props.navigation.canGoBack} onClick={() => props.onNavigate?.("back")}>
            <Icon name="back" />
          </button>
          <button type="button" className="icon-button" title={t("topbar.navigateForward")} aria-label={t("topbar.navigateForward")} disabled={!props.navigation.canGoForward} onClick={() => props.onNavigate?.("forward")}>
            <Icon name="forward" />
          </button>
        </div>
        <div className="topbar-drag-region" data-testid="topbar-drag-region" onMouseDown={props.onStartWindowDrag} />
        <div className="topbar-panel-toggles" role="group" aria-label={t("layout.panelToggles")}>
          <button
            type="button"
            className={`icon-button${sideOpen ? " active" : ""}`}
            aria-pressed={sideOpen}
            title={t(sideOpen ? "layout.closeFileTreePane" : "layout.openFileTreePane")}
            aria-label={t(sideOpen ? "layout.closeFileTreePane" : "layout.openFileTreePane")}
            onClick={props.onToggleFileTree}
          >
            <Icon name="sidebar" />
          </button>
          <button
            type="button"
            className={`icon-button${workbenchPanelModeHasTerminal(mode) ? " active" : ""}`}
            title={t(terminalToggleTooltipKey(mode))}
            aria-label={t(terminalToggleTooltipKey(mode))}
            onClick={props.onToggleTerminal}
          >
            <Icon name="panel" />
          </button>
          <button
            type="button"
            className={`icon-button${agentOpen ? " active" : ""}`}
            aria-pressed={agentOpen}
            title={t(agentOpen ? "layout.closeAiPane" : "layout.openAiPane")}
            aria-label={t(agentOpen ? "layout.closeAiPane" : "layout.openAiPane")}
            onClick={props.onToggleAgentPane}
          >
            <Icon name="agent" />
          </button>
        </div>
        <button
          type="button"
          className={`icon-button topbar-settings${props.account.settingsOpen ? " active" : ""}`}
          aria-pressed={props.account.settingsOpen}
          title={t("topbar.settings")}
          aria-label={t("topbar.settings")}
          onClick={props.account.onToggleSettings}
        >
          <Icon name="settings" />
        </button>
        <UserMenu view={props.account.userMenu} fileInputRef={props.account.userMenu.setFileInput} />
        <div className="window-controls" role="group" aria-label={t("window.controls")}>
          <button type="button" className="window-button" title={t("window.minimize")} aria-label={t("window.minimize")} onClick={props.onMinimize}>
            <Icon name="minimize" />
          </button>
          <button
            type="button"
            className="window-button"
            title={t(props.maximized ? "window.restore" : "window.maximize")}
            aria-label={t(props.maximized ? "window.restore" : "window.maximize")}
            onClick={props.onToggleMaximize}
          >
            <Icon name={props.maximized ? "restore" : "maximize"} />
          </button>
          <button type="button" className="window-button close" title={t("window.close")} aria-label={t("window.close")} onClick={props.onClose}>
            <Icon name="close" />
          </button>
        </div>
      </header>

      <main
        ref={workbenchRef}
        className="workbench"
        data-panel-mode={mode}
        data-side-open={sideOpen}
        data-agent-open={agentOpen}
        style={workbenchStyle(layout)}
        inert={props.workspaceSwitching || undefined}
      >
        <nav
          className="activity-bar"
          aria-label={t("activity.aria")}
          onContextMenu={(event) => props.onChromeContextMenu(event, t("activity.aria"))}
        >
          <button
            type="button"
            className={`activity-button${sideOpen && props.activeSideView === "explorer" ? " active" : ""}`}
            title={t("activity.explorer")}
            aria-label={t("activity.explorer")}
            aria-pressed={sideOpen && props.activeSideView === "explorer"}
            onClick={() => props.onSelectSideView("explorer")}
          >
            <Icon name="explorer" />
          </button>
          {(props.pluginActivityEntries ?? []).map((entry) => {
            const active = sideOpen && props.activeSideView === entry.viewId;
            return (
              <button
                key={entry.viewId}
                type="button"
                className={`activity-button activity-plugin${active ? " active" : ""}`}
                title={entry.container.title}
                aria-label={entry.container.title}
                aria-pressed={active}
                onClick={() => props.onSelectSideView(entry.viewId as SideViewId)}
              >
                {/* Plugin icons are shown only as data URLs in an image, never inserted as markup. */}
                {entry.iconDataUrl?.startsWith("data:") ? <img src={entry.iconDataUrl} alt="" width={22} height={22} /> : <Icon name="explorer" />}
              </button>
            );
          })}
          <button
            type="button"
            className={`activity-button${sideOpen && props.activeSideView === "plugins" ? " active" : ""}`}
            title={t("plugins.title")}
            aria-label={t("plugins.title")}
            aria-pressed={sideOpen && props.activeSideView === "plugins"}
            onClick={() => props.onSelectSideView("plugins")}
          >
            <Icon name="plugins" />
          </button>
          {props.buildControl && <div className="activity-bar-build">{props.buildControl}</div>}
          <div className="activity-bar-bottom">
            <button
              type="button"
              className={`activity-button${props.account.settingsOpen ? " active" : ""}`}
              title={t("topbar.settings")}
              aria-label={t("topbar.settings")}
              aria-pressed={props.account.settingsOpen}
              onClick={props.account.onToggleSettings}
            >
              <Icon name="settings" />
            </button>
          </div>
        </nav>
        <aside className="file-tree-pane" hidden={!sideOpen} data-side-view={props.activeSideView}>
          {/* A plugin container without a panel of its own shows the file tree. */}
          {props.sideViewPane ?? ((props.activeSideView === "explorer" || props.activeSideView.startsWith("plugin:")) && props.explorerPane)}
        </aside>
        <div
          className="pane-resizer pane-resizer-left"
          role="separator"
          aria-orientation="vertical"
          aria-label={t("layout.resizeFileTree")}
          hidden={!sideOpen}
          onPointerDown={(event) => props.onStartResize("left", event)}
          onContextMenu={(event) => props.onChromeContextMenu(event, t("layout.resizeFileTree"))}
        />
        <section ref={centerRef} className="center-pane" hidden={hidesEditor}>
          {props.editorPane ?? <div className="editor-workbench" />}
          {workbenchPanelModeHasTerminal(mode) && (
            <>
              <div
                className="pane-resizer pane-resizer-bottom"
                role="separator"
                aria-orientation="horizontal"
                aria-label={t("layout.resizeTerminalPane")}
                onPointerDown={(event) => props.onStartResize("bottom", event)}
              />
              <div className="bottom-panel" key={props.bottomPanelKey}>
                {props.bottomPanel}
              </div>
            </>
          )}
          {props.zoomIndicator.indicatorVisible && (
            <div className="zoom-indicator" role="status">
              {props.zoomIndicator.indicatorText}
            </div>
          )}
          <footer className="status-line" onContextMenu={(event) => props.onChromeContextMenu(event, statusText)}>
            <span className="status-message">{statusText}</span>
            <span className="status-meta">{metaText}</span>
          </footer>
        </section>
        <div
          className="pane-resizer pane-resizer-right"
          role="separator"
          aria-orientation="vertical"
          aria-label={t("layout.resizeAiPane")}
          hidden={!agentOpen || hidesEditor}
          onPointerDown={(event) => props.onStartResize("right", event)}
          onContextMenu={(event) => props.onChromeContextMenu(event, t("layout.resizeAiPane"))}
        />
        <aside className="ai-pane" hidden={!agentOpen}>
          {props.agentPane}
        </aside>
      </main>

      {props.workspaceSwitching && (
        <div className="workspace-switch-overlay" role="status">
          <div className="workspace-switch-card">
            <div className="spinner" aria-hidden="true" />
            <strong>{t("workspace.switching.title")}</strong>
            <p>{t("workspace.switching.detail")}</p>
          </div>
        </div>
      )}
      {props.pathNameRequest && (
        <PathNameDialog key={props.pathNameRequest.id} request={props.pathNameRequest} onSettle={props.settlePathName} />
      )}
      {props.account.settingsPanel}
      {props.account.avatarCropDialog}
      {props.contextMenu && <ContextMenu request={props.contextMenu} onClose={props.closeContextMenu} />}
    </div>
  );
}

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

/** The workbench frame: its layout, the pane toggles and resizers, and the side view. */
export type ShellFrame = {
  layout: AppLayoutState;
  onStartResize: (target: ResizeTarget, event: ReactPointerEvent<HTMLElement>) => void;
  onToggleFileTree: () => void;
  onToggleTerminal: () => void;
  onToggleAgentPane: () => void;
  activeSideView: SideViewId;
  onSelectSideView: (view: SideViewId) => void;
  /** Activity bar entries of the plugins' containers. */
  pluginActivityEntries?: readonly PluginActivityEntry[];
  /** The bottom panel is mounted afresh with each key. */
  bottomPanelKey: number;
  zoomIndicator: { indicatorVisible: boolean; indicatorText: string };
  /** While a workspace switch runs, the workbench is inert under an overlay. */
  workspaceSwitching: boolean;
};

/** The menu bar: which menu is open and what its entries do. */
export type ShellMenus = {
  openMenu: MenuId | null;
  setOpenMenu: (menu: MenuId | null) => void;
  actions: MenuActions;
};

/** The top bar's back and forward buttons over the editor's history. */
export type ShellNavigation = {
  canGoBack: boolean;
  canGoForward: boolean;
  onNavigate?: (direction: "back" | "forward") => void;
};

/** The window's own controls and its drag regions. */
export type ShellWindowControls = {
  maximized: boolean;
  onStartDrag: (event: ReactMouseEvent) => void;
  onMinimize: () => void;
  onToggleMaximize: () => void;
  onClose: () => void;
};

/** The status line: the last message and, on its right, the active editor tab's details. */
export type ShellStatus = {
  message: StatusMessage;
  metaTab?: StatusMetaTab | null;
};

/** The chrome's context menu and the path name dialog. */
export type ShellChrome = {
  contextMenu: ContextMenuRequest | null;
  closeContextMenu: () => void;
  /** Opens the chrome's context menu titled by the part it was asked on. */
  onContextMenu: (event: ReactMouseEvent, title: string, label?: string) => void;
  pathNameRequest: { id: number; mode: PathNameMode; value: string } | null;
  settlePathName: (name: string | null) => void;
};

/** The contents the frame mounts. */
export type ShellPanes = {
  /** The editor workbench, in the centre pane. */
  editor?: ReactNode;
  /** The build control in the lower part of the activity bar. */
  buildControl?: ReactNode;
  /** The bottom panel's content, mounted afresh with each `bottomPanelKey`. */
  bottomPanel?: ReactNode;
  /** The agent pane's content, in the right-hand aside. */
  agent?: ReactNode;
  /** The explorer's content, in the side view while it is active. */
  explorer?: ReactNode;
  /** The side view's content for the active view (file tree, plugin manager, plugin container). */
  sideView?: ReactNode;
};

/** The shell's services, one per part of the frame, and the elements the frame's hooks measure. */
export type AppShellViewProps = {
  workbenchRef: RefObject<HTMLElement | null>;
  centerRef: RefObject<HTMLElement | null>;
  frame: ShellFrame;
  menus: ShellMenus;
  navigation: ShellNavigation;
  windowControls: ShellWindowControls;
  status: ShellStatus;
  chrome: ShellChrome;
  account: ShellAccountView;
  panes: ShellPanes;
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

/** Which panes the layout shows. */
function panesShown(layout: AppLayoutState) {
  const mode = layout.workbenchPanelMode;
  const hidesEditor = workbenchPanelModeHidesEditor(mode);
  return { mode, hidesEditor, sideOpen: layout.fileTreeOpen && mode !== "agent-only", agentOpen: hidesEditor || layout.agentPaneOpen };
}

/** The top bar: menus, history buttons, pane toggles, settings, the user menu and the window's controls. */
function ShellTopBar(props: {
  menus: ShellMenus;
  navigation: ShellNavigation;
  windowControls: ShellWindowControls;
  frame: ShellFrame;
  account: ShellAccountView;
  chrome: ShellChrome;
}) {
  const { t } = useI18n();
  const { menus, navigation, windowControls, frame, account, chrome } = props;
  const { mode, sideOpen, agentOpen } = panesShown(frame.layout);
  return (
    <header className="topbar" onContextMenu={(event) => chrome.onContextMenu(event, "Brackwen")}>
      <div className="topbar-icon" onMouseDown={windowControls.onStartDrag} aria-hidden="true">
        <span className="app-icon">B</span>
      </div>
      <nav className="topbar-menu" aria-label={t("menu.aria")}>
        {visibleMenus().map((id) => (
          <div className="menu-root" key={id}>
            <button
              type="button"
              className={`menu-trigger${menus.openMenu === id ? " open" : ""}`}
              aria-haspopup="menu"
              aria-expanded={menus.openMenu === id}
              onClick={() => menus.setOpenMenu(menus.openMenu === id ? null : id)}
            >
              {t(MENU_LABEL_KEYS[id])}
            </button>
            {menus.openMenu === id && (
              <div className="menu-dropdown" role="menu" aria-label={t(MENU_LABEL_KEYS[id])}>
                {MENU_ENTRIES[id].filter((entry) => entry.visible?.(menus.actions) ?? true).map((entry) => (
                  <div key={entry.key}>
                    {entry.dividerBefore && <div className="menu-divider" role="separator" />}
                    {entry.recentWorkspaces ? (
                      <RecentWorkspacesMenu
                        label={t(entry.key)}
                        actions={menus.actions}
                        close={() => menus.setOpenMenu(null)}
                      />
                    ) : (
                      <button
                        type="button"
                        role="menuitem"
                        className="menu-item"
                        disabled={entry.enabled ? !entry.enabled(menus.actions) : false}
                        onMouseDown={(event) => event.preventDefault()}
                        onClick={() => {
                          menus.setOpenMenu(null);
                          entry.run(menus.actions);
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
        <button type="button" className="icon-button" title={t("topbar.navigateBack")} aria-label={t("topbar.navigateBack")} disabled={!navigation.canGoBack} onClick={() => navigation.onNavigate?.("back")}>
          <Icon name="back" />
        </button>
        <button type="button" className="icon-button" title={t("topbar.navigateForward")} aria-label={t("topbar.navigateForward")} disabled={!navigation.canGoForward} onClick={() => navigation.onNavigate?.("forward")}>
          <Icon name="forward" />
        </button>
      </div>
      <div className="topbar-drag-region" data-testid="topbar-drag-region" onMouseDown={windowControls.onStartDrag} />
      <div className="topbar-panel-toggles" role="group" aria-label={t("layout.panelToggles")}>
        <button
          type="button"
          className={`icon-button${sideOpen ? " active" : ""}`}
          aria-pressed={sideOpen}
          title={t(sideOpen ? "layout.closeFileTreePane" : "layout.openFileTreePane")}
          aria-label={t(sideOpen ? "layout.closeFileTreePane" : "layout.openFileTreePane")}
          onClick={frame.onToggleFileTree}
        >
          <Icon name="sidebar" />
        </button>
        <button
          type="button"
          className={`icon-button${workbenchPanelModeHasTerminal(mode) ? " active" : ""}`}
          title={t(terminalToggleTooltipKey(mode))}
          aria-label={t(terminalToggleTooltipKey(mode))}
          onClick={frame.onToggleTerminal}
        >
          <Icon name="panel" />
        </button>
        <button
          type="button"
          className={`icon-button${agentOpen ? " active" : ""}`}
          aria-pressed={agentOpen}
          title={t(agentOpen ? "layout.closeAiPane" : "layout.openAiPane")}
          aria-label={t(agentOpen ? "layout.closeAiPane" : "layout.openAiPane")}
          onClick={frame.onToggleAgentPane}
        >
          <Icon name="agent" />
        </button>
      </div>
      <button
        type="button"
        className={`icon-button topbar-settings${account.settingsOpen ? " active" : ""}`}
        aria-pressed={account.settingsOpen}
        title={t("topbar.settings")}
        aria-label={t("topbar.settings")}
        onClick={account.onToggleSettings}
      >
        <Icon name="settings" />
      </button>
      <UserMenu view={account.userMenu} fileInputRef={account.userMenu.setFileInput} />
      <div className="window-controls" role="group" aria-label={t("window.controls")}>
        <button type="button" className="window-button" title={t("window.minimize")} aria-label={t("window.minimize")} onClick={windowControls.onMinimize}>
          <Icon name="minimize" />
        </button>
        <button
          type="button"
          className="window-button"
          title={t(windowControls.maximized ? "window.restore" : "window.maximize")}
          aria-label={t(windowControls.maximized ? "window.restore" : "window.maximize")}
          onClick={windowControls.onToggleMaximize}
        >
          <Icon name={windowControls.maximized ? "restore" : "maximize"} />
        </button>
        <button type="button" className="window-button close" title={t("window.close")} aria-label={t("window.close")} onClick={windowControls.onClose}>
          <Icon name="close" />
        </button>
      </div>
    </header>
  );
}

/** The activity bar: the explorer, the plugins' containers, the plugin manager, the build control and settings. */
function ShellActivityBar(props: { frame: ShellFrame; account: ShellAccountView; chrome: ShellChrome; buildControl?: ReactNode }) {
  const { t } = useI18n();
  const { frame, account, chrome } = props;
  const { sideOpen } = panesShown(frame.layout);
  return (
    <nav
      className="activity-bar"
      aria-label={t("activity.aria")}
      onContextMenu={(event) => chrome.onContextMenu(event, t("activity.aria"))}
    >
      <button
        type="button"
        className={`activity-button${sideOpen && frame.activeSideView === "explorer" ? " active" : ""}`}
        title={t("activity.explorer")}
        aria-label={t("activity.explorer")}
        aria-pressed={sideOpen && frame.activeSideView === "explorer"}
        onClick={() => frame.onSelectSideView("explorer")}
      >
        <Icon name="explorer" />
      </button>
      {(frame.pluginActivityEntries ?? []).map((entry) => {
        const active = sideOpen && frame.activeSideView === entry.viewId;
        return (
          <button
            key={entry.viewId}
            type="button"
            className={`activity-button activity-plugin${active ? " active" : ""}`}
            title={entry.container.title}
            aria-label={entry.container.title}
            aria-pressed={active}
            onClick={() => frame.onSelectSideView(entry.viewId as SideViewId)}
          >
            {/* Plugin icons are shown only as data URLs in an image, never inserted as markup. */}
            {entry.iconDataUrl?.startsWith("data:") ? <img src={entry.iconDataUrl} alt="" width={22} height={22} /> : <Icon name="explorer" />}
          </button>
        );
      })}
      <button
        type="button"
        className={`activity-button${sideOpen && frame.activeSideView === "plugins" ? " active" : ""}`}
        title={t("plugins.title")}
        aria-label={t("plugins.title")}
        aria-pressed={sideOpen && frame.activeSideView === "plugins"}
        onClick={() => frame.onSelectSideView("plugins")}
      >
        <Icon name="plugins" />
      </button>
      {props.buildControl && <div className="activity-bar-build">{props.buildControl}</div>}
      <div className="activity-bar-bottom">
        <button
          type="button"
          className={`activity-button${account.settingsOpen ? " active" : ""}`}
          title={t("topbar.settings")}
          aria-label={t("topbar.settings")}
          aria-pressed={account.settingsOpen}
          onClick={account.onToggleSettings}
        >
          <Icon name="settings" />
        </button>
      </div>
    </nav>
  );
}

/** The status line under the centre pane. */
function ShellStatusLine(props: { status: ShellStatus; chrome: ShellChrome }) {
  const { t, formatMessage } = useI18n();
  const meta = statusMeta(props.status.metaTab ?? null);
  const statusText = formatMessage(props.status.message);
  const metaText = "key" in meta ? t(meta.key, meta.params) : meta.text;
  return (
    <footer className="status-line" onContextMenu={(event) => props.chrome.onContextMenu(event, statusText)}>
      <span className="status-message">{statusText}</span>
      <span className="status-meta">{metaText}</span>
    </footer>
  );
}

/** The main window's frame; each part takes the service it shows. */
export function AppShellView({ workbenchRef, centerRef, frame, menus, navigation, windowControls, status, chrome, account, panes }: AppShellViewProps) {
  const { t } = useI18n();
  const { layout } = frame;
  const { mode, hidesEditor, sideOpen, agentOpen } = panesShown(layout);

  return (
    <div className="app-shell" aria-busy={frame.workspaceSwitching || undefined}>
      <ShellTopBar menus={menus} navigation={navigation} windowControls={windowControls} frame={frame} account={account} chrome={chrome} />

      <main
        ref={workbenchRef}
        className="workbench"
        data-panel-mode={mode}
        data-side-open={sideOpen}
        data-agent-open={agentOpen}
        style={workbenchStyle(layout)}
        inert={frame.workspaceSwitching || undefined}
      >
        <ShellActivityBar frame={frame} account={account} chrome={chrome} buildControl={panes.buildControl} />
        <aside className="file-tree-pane" hidden={!sideOpen} data-side-view={frame.activeSideView}>
          {/* A plugin container without a panel of its own shows the file tree. */}
          {panes.sideView ?? ((frame.activeSideView === "explorer" || frame.activeSideView.startsWith("plugin:")) && panes.explorer)}
        </aside>
        <div
          className="pane-resizer pane-resizer-left"
          role="separator"
          aria-orientation="vertical"
          aria-label={t("layout.resizeFileTree")}
          hidden={!sideOpen}
          onPointerDown={(event) => frame.onStartResize("left", event)}
          onContextMenu={(event) => chrome.onContextMenu(event, t("layout.resizeFileTree"))}
        />
        <section ref={centerRef} className="center-pane" hidden={hidesEditor}>
          {panes.editor ?? <div className="editor-workbench" />}
          {workbenchPanelModeHasTerminal(mode) && (
            <>
              <div
                className="pane-resizer pane-resizer-bottom"
                role="separator"
                aria-orientation="horizontal"
                aria-label={t("layout.resizeTerminalPane")}
                onPointerDown={(event) => frame.onStartResize("bottom", event)}
              />
              <div className="bottom-panel" key={frame.bottomPanelKey}>
                {panes.bottomPanel}
              </div>
            </>
          )}
          {frame.zoomIndicator.indicatorVisible && (
            <div className="zoom-indicator" role="status">
              {frame.zoomIndicator.indicatorText}
            </div>
          )}
          <ShellStatusLine status={status} chrome={chrome} />
        </section>
        <div
          className="pane-resizer pane-resizer-right"
          role="separator"
          aria-orientation="vertical"
          aria-label={t("layout.resizeAiPane")}
          hidden={!agentOpen || hidesEditor}
          onPointerDown={(event) => frame.onStartResize("right", event)}
          onContextMenu={(event) => chrome.onContextMenu(event, t("layout.resizeAiPane"))}
        />
        <aside className="ai-pane" hidden={!agentOpen}>
          {panes.agent}
        </aside>
      </main>

      {frame.workspaceSwitching && (
        <div className="workspace-switch-overlay" role="status">
          <div className="workspace-switch-card">
            <div className="spinner" aria-hidden="true" />
            <strong>{t("workspace.switching.title")}</strong>
            <p>{t("workspace.switching.detail")}</p>
          </div>
        </div>
      )}
      {chrome.pathNameRequest && (
        <PathNameDialog key={chrome.pathNameRequest.id} request={chrome.pathNameRequest} onSettle={chrome.settlePathName} />
      )}
      {account.settingsPanel}
      {account.avatarCropDialog}
      {chrome.contextMenu && <ContextMenu request={chrome.contextMenu} onClose={chrome.closeContextMenu} />}
    </div>
  );
}

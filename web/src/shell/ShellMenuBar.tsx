import { useEffect, useMemo, useRef, useState } from "react";
import { useI18n } from "../shared/i18n/I18nProvider";
import { openUserGuidePage } from "../platform/bridge";
import { createEditTargetTracker, type EditCommand, runPageEditingCommand } from "../shared/editCommands";
import { canSaveTab } from "../workbench/documents/model/save";
import { menuItemContributions } from "../workbench/frame/registry";
import { useFrameServices } from "../workbench/frame/services";
import { MENU_LABEL_KEYS, type MenuActions, type MenuId, menuRows, recentWorkspaceMenuItems, visibleMenus } from "./model/menus";

/** What the menu rows act on, from the frame's services and the features' commands. */
function useMenuActions(): MenuActions {
  const { workspace, editor, fileActions, commands, reportFailure } = useFrameServices();
  // Edit entries act on whatever the user was editing before reaching the menu.
  const editTarget = useRef<ReturnType<typeof createEditTargetTracker> | null>(null);
  useEffect(() => {
    const tracker = createEditTargetTracker(document);
    editTarget.current = tracker;
    return () => tracker.dispose();
  }, []);
  const { activeTab, files, layout } = editor;
  const feedback = commands.openFeedback;
  const update = commands.checkForUpdates;
  return {
    openFile: () => void files.openFileFromDialog(),
    saveActiveTab: () => void files.saveActiveTab(),
    closeActiveTab: layout.closeActiveTab,
    hasActiveTab: activeTab !== null,
    canSaveActiveTab: canSaveTab(activeTab),
    runEditCommand: (command: EditCommand) => {
      editTarget.current?.refocus();
      runPageEditingCommand(command);
    },
    openUserGuide: () => {
      void openUserGuidePage().catch(reportFailure);
    },
    newFile: () => void fileActions?.createEntry("file"),
    newFolder: () => void fileActions?.createEntry("directory"),
    newMindMap: () => void fileActions?.createEntry("mindmap"),
    openFolder: () => void workspace.openWorkspace(),
    openRecentWorkspace: workspace.openRecentWorkspace,
    closeWorkspace: workspace.closeWorkspace,
    hasWorkspace: workspace.state.workspacePath !== null,
    recentWorkspaces: workspace.state.recentWorkspaces,
    openFeedback: feedback?.run,
    hasFeedbackService: feedback !== undefined && feedback.enabled !== false,
    checkForUpdates: update?.run,
    updateCheckMenuDisabled: update?.enabled === false,
    openAbout: commands.openAbout?.run,
  };
}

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

/** The menu bar: the table's menus and the rows features added, over the frame's services. */
export function ShellMenuBar() {
  const { t } = useI18n();
  const { chrome, commands } = useFrameServices();
  const { openMenu, setOpenMenu } = chrome;
  const actions = useMenuActions();
  const rowsOf = useMemo(() => (id: MenuId) => menuRows(id, menuItemContributions(id), commands), [commands]);
  return (
    <nav className="topbar-menu" aria-label={t("menu.aria")}>
      {visibleMenus(rowsOf).map((id) => (
        <div className="menu-root" key={id}>
          <button
            type="button"
            className={`menu-trigger${openMenu === id ? " open" : ""}`}
            aria-haspopup="menu"
            aria-expanded={openMenu === id}
            onClick={() => setOpenMenu(openMenu === id ? null : id)}
          >
            {t(MENU_LABEL_KEYS[id])}
          </button>
          {openMenu === id && (
            <div className="menu-dropdown" role="menu" aria-label={t(MENU_LABEL_KEYS[id])}>
              {rowsOf(id).filter((entry) => entry.visible?.(actions) ?? true).map((entry) => (
                <div key={entry.key}>
                  {entry.dividerBefore && <div className="menu-divider" role="separator" />}
                  {entry.recentWorkspaces ? (
                    <RecentWorkspacesMenu label={t(entry.key)} actions={actions} close={() => setOpenMenu(null)} />
                  ) : (
                    <button
                      type="button"
                      role="menuitem"
                      className="menu-item"
                      disabled={entry.enabled ? !entry.enabled(actions) : false}
                      onMouseDown={(event) => event.preventDefault()}
                      onClick={() => {
                        setOpenMenu(null);
                        entry.run(actions);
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
  );
}

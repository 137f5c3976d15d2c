// The menu bar as one table. An entry appears once the feature behind it
// exists; a feature may also add rows at the end of a menu through the
// workbench's `registerMenuItems`.
import type { EditCommand } from "../../shared/editCommands";
import type { MenuItemContribution } from "../../workbench/frame/registry";
import type { FrameCommand } from "../../workbench/frame/services";

export type MenuId = "file" | "edit" | "terminal" | "help";

export type MenuActions = {
  runEditCommand: (command: EditCommand) => void;
  openUserGuide: () => void;
  newFile: () => void;
  newFolder: () => void;
  newMindMap: () => void;
  openFolder: () => void;
  openRecentWorkspace: (path: string) => void;
  closeWorkspace: () => void;
  openFile: () => void;
  saveActiveTab: () => void;
  closeActiveTab: () => void;
  /** Shell state the rows' `enabled` and submenus read. */
  hasWorkspace: boolean;
  recentWorkspaces: readonly string[];
  hasActiveTab: boolean;
  canSaveActiveTab: boolean;
  /** The update check and the about dialog, where the shell offers them. */
  checkForUpdates?: () => void;
  updateCheckMenuDisabled?: boolean;
  openAbout?: () => void;
  openFeedback?: () => void;
  /** Whether a feedback service address exists (built in or custom). */
  hasFeedbackService?: boolean;
};

export type MenuEntry = {
  key: string;
  shortcut?: string;
  dividerBefore?: boolean;
  enabled?: (actions: MenuActions) => boolean;
  run: (actions: MenuActions) => void;
  /** A row that opens a submenu of recent workspaces instead of running. */
  recentWorkspaces?: true;
  /** A row shown only when this holds. */
  visible?: (actions: MenuActions) => boolean;
};

/** Recent workspaces shown directly in the submenu; the rest go under More. */
export const RECENT_WORKSPACES_VISIBLE = 3;

export function recentWorkspaceMenuItems(recents: readonly string[]): { visible: string[]; more: string[] } {
  return { visible: recents.slice(0, RECENT_WORKSPACES_VISIBLE), more: recents.slice(RECENT_WORKSPACES_VISIBLE, 10) };
}

export const MENU_ORDER: readonly MenuId[] = ["file", "edit", "terminal", "help"];

export const MENU_LABEL_KEYS: Record<MenuId, string> = {
  file: "menu.file",
  edit: "menu.edit",
  terminal: "menu.terminal",
  help: "menu.help",
};

const edit = (command: EditCommand) => (actions: MenuActions) => actions.runEditCommand(command);

export const MENU_ENTRIES: Record<MenuId, MenuEntry[]> = {
  file: [
    { key: "menu.file.newFile", enabled: (actions) => actions.hasWorkspace, run: (actions) => actions.newFile() },
    { key: "menu.file.newFolder", enabled: (actions) => actions.hasWorkspace, run: (actions) => actions.newFolder() },
    { key: "menu.file.newMindMap", enabled: (actions) => actions.hasWorkspace, run: (actions) => actions.newMindMap() },
    { key: "menu.file.openFile", dividerBefore: true, run: (actions) => actions.openFile() },
    { key: "menu.file.openFolder", run: (actions) => actions.openFolder() },
    { key: "menu.file.recentWorkspaces", recentWorkspaces: true, run: () => undefined },
    { key: "menu.file.save", shortcut: "Ctrl+S", dividerBefore: true, enabled: (actions) => actions.canSaveActiveTab, run: (actions) => actions.saveActiveTab() },
    { key: "menu.file.closeEditor", enabled: (actions) => actions.hasActiveTab, run: (actions) => actions.closeActiveTab() },
    { key: "menu.file.closeWorkspace", dividerBefore: true, enabled: (actions) => actions.hasWorkspace, run: (actions) => actions.closeWorkspace() },
  ],
  edit: [
    { key: "menu.edit.undo", shortcut: "Ctrl+Z", run: edit("undo") },
    { key: "menu.edit.redo", shortcut: "Ctrl+Y", run: edit("redo") },
    { key: "menu.edit.cut", shortcut: "Ctrl+X", dividerBefore: true, run: edit("cut") },
    { key: "menu.edit.copy", shortcut: "Ctrl+C", run: edit("copy") },
    { key: "menu.edit.paste", shortcut: "Ctrl+V", run: edit("paste") },
    { key: "menu.edit.selectAll", shortcut: "Ctrl+A", dividerBefore: true, run: edit("selectAll") },
  ],
  terminal: [],
  help: [
    { key: "menu.help.userGuide", run: (actions) => actions.openUserGuide() },
    // Without a service address the entry would lead nowhere, so it is hidden.
    { key: "menu.help.feedback", visible: (actions) => actions.hasFeedbackService === true, run: (actions) => actions.openFeedback?.() },
    {
      key: "menu.help.checkUpdates",
      dividerBefore: true,
      enabled: (actions) => actions.checkForUpdates !== undefined && !actions.updateCheckMenuDisabled,
      run: (actions) => actions.checkForUpdates?.(),
    },
    {
      key: "menu.help.about",
      dividerBefore: true,
      enabled: (actions) => actions.openAbout !== undefined,
      run: (actions) => actions.openAbout?.(),
    },
  ],
};

/** A menu's rows: the table's, then the rows features added, each running its command. */
export function menuRows(id: MenuId, added: readonly MenuItemContribution[], commands: Readonly<Record<string, FrameCommand>>): MenuEntry[] {
  const rows = added.map((item): MenuEntry => ({
    key: item.key,
    shortcut: item.shortcut,
    dividerBefore: item.dividerBefore,
    enabled: () => commands[item.command] !== undefined && commands[item.command].enabled !== false,
    run: () => commands[item.command]?.run(),
  }));
  return [...MENU_ENTRIES[id], ...rows];
}

/** Menus with no entry yet are not shown. */
export function visibleMenus(rowsOf: (id: MenuId) => readonly MenuEntry[]): MenuId[] {
  return MENU_ORDER.filter((id) => rowsOf(id).length > 0);
}

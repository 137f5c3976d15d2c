// The workbench's contribution points, in the pattern of the editor pane
// registry: each feature's `register.ts` adds what it shows in the frame
// when it is loaded, before the first render, and the shell draws whatever
// is registered. Each register call returns its undoing.
import type { ComponentType, ReactNode } from "react";
import type { FrameCommand, FrameServices } from "./services";

/** Holds a feature's state for the parts of the frame; it renders its children inside. */
export type WorkbenchProvider = ComponentType<{ children: ReactNode }>;

/** A side view: its activity bar buttons and the panel it shows for the views it owns. */
export type SideViewContribution = {
  id: string;
  /** Lower first, in the activity bar and when asking which view owns an id. */
  order: number;
  /** Its buttons in the activity bar. */
  Activity?: ComponentType;
  /** Whether the view shows the given side view id; of the views with none, the last in order is the fallback. */
  owns?: (viewId: string, services: FrameServices) => boolean;
  View: ComponentType<{ viewId: string }>;
};

/** A row a feature adds to a menu: what it says and the command it runs. */
export type MenuItemContribution = {
  key: string;
  shortcut?: string;
  dividerBefore?: boolean;
  command: string;
};

/** A command contributed without state of its own: it acts through the frame's services. */
export type CommandContribution = (services: FrameServices) => FrameCommand;

/** A part drawn by its own rule: an item of the status line, of the top bar or of the activity bar, or an overlay. */
export type PartContribution = { id: string; order: number; Part: ComponentType };

function ordered<T extends { order: number }>(items: Iterable<T>): T[] {
  return [...items].sort((a, b) => a.order - b.order);
}

function keyedRegistry<T extends { id: string; order: number }>() {
  const items = new Map<string, T>();
  return {
    register(item: T): () => void {
      items.set(item.id, item);
      return () => {
        if (items.get(item.id) === item) items.delete(item.id);
      };
    },
    list: (): T[] => ordered(items.values()),
  };
}

function slot<T>() {
  let current: T | null = null;
  return {
    register(value: T): () => void {
      current = value;
      return () => {
        if (current === value) current = null;
      };
    },
    get: (): T | null => current,
  };
}

const providers: WorkbenchProvider[] = [];
const sideViews = keyedRegistry<SideViewContribution>();
const bottomPanel = slot<ComponentType>();
const agentPane = slot<ComponentType>();
const statusItems = keyedRegistry<PartContribution>();
const topBarItems = keyedRegistry<PartContribution>();
const activityItems = keyedRegistry<PartContribution>();
const overlays = keyedRegistry<PartContribution>();
const dialogs = keyedRegistry<PartContribution>();
const buildPanel = slot<(request: BuildPanelRequest) => ReactNode | null>();
const focusedSelection = slot<() => string | null>();
const menuItems = new Map<string, MenuItemContribution[]>();
const commands = new Map<string, CommandContribution>();

/** Providers nest in the order they register: a later one reads what an earlier one added. */
export function registerWorkbenchProvider(provider: WorkbenchProvider): () => void {
  providers.push(provider);
  return () => {
    const at = providers.indexOf(provider);
    if (at >= 0) providers.splice(at, 1);
  };
}
export const workbenchProviders = (): readonly WorkbenchProvider[] => [...providers];

export const registerSideView = sideViews.register;
export const sideViewContributions = sideViews.list;

/** The bottom panel's content, mounted afresh each time the panel opens. */
export const registerBottomPanel = bottomPanel.register;
export const bottomPanelContribution = bottomPanel.get;

/** The agent pane's content, in the right-hand aside. */
export const registerAgentPane = agentPane.register;
export const agentPaneContribution = agentPane.get;

/** Items on the right of the status line, after the active editor's details. */
export const registerStatusItem = statusItems.register;
export const statusItemContributions = statusItems.list;

/** Items of the top bar between the settings button and the window's controls. */
export const registerTopBarItem = topBarItems.register;
export const topBarItemContributions = topBarItems.list;

/** Items in the lower part of the activity bar, above the settings button. */
export const registerActivityItem = activityItems.register;
export const activityItemContributions = activityItems.list;

/** Panels drawn over the frame, inside it. */
export const registerOverlay = overlays.register;
export const overlayContributions = overlays.list;

/** Dialogs drawn beside the frame. */
export const registerDialog = dialogs.register;
export const dialogContributions = dialogs.list;

/** Which build panel a plugin container asks for: its adapter's type, the container's title, and where it is. */
export type BuildPanelRequest = { type: string; title: string; workspacePath: string | null; pluginId: string; containerId: string };

/** The panel of a plugin container whose view is named by a build adapter; null for a type without one. */
export const registerBuildPanel = buildPanel.register;
export const buildPanelContribution = buildPanel.get;

/** The focused editor's selected text, which the workspace search shortcut takes as its query. */
export const registerFocusedSelection = focusedSelection.register;
export const focusedSelectionText = (): string | null => focusedSelection.get()?.() ?? null;

/** Rows added at the end of a menu of the menu bar. */
export function registerMenuItems(menu: string, items: readonly MenuItemContribution[]): () => void {
  const added = [...items];
  menuItems.set(menu, [...(menuItems.get(menu) ?? []), ...added]);
  return () => menuItems.set(menu, (menuItems.get(menu) ?? []).filter((item) => !added.includes(item)));
}
export const menuItemContributions = (menu: string): readonly MenuItemContribution[] => menuItems.get(menu) ?? [];

/** A command by name; the frame's own and the providers' commands are merged over these. */
export function registerCommand(name: string, command: CommandContribution): () => void {
  commands.set(name, command);
  return () => {
    if (commands.get(name) === command) commands.delete(name);
  };
}
export function contributedCommands(services: FrameServices): Record<string, FrameCommand> {
  return Object.fromEntries([...commands].map(([name, command]) => [name, command(services)]));
}

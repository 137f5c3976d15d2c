// The one context the workbench's parts read their services from. The shell
// makes the frame's own services (layout, status, chrome, the workspace and
// the editor's actions); a feature whose state other parts use adds it with a
// provider registered in `registry.ts`, under one of the optional fields
// below, so that no feature imports another.
import { createContext, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent, type ReactNode, useContext } from "react";
import type { StatusMessage } from "../../shared/i18n/model/translate";
import type { ContextMenuRequest } from "../../shared/ContextMenu";
import type { PathNameMode } from "../../shared/usePathNameDialog";
import type { SelectionSnapshot } from "../../shared/model/references";
import type { UserProfile } from "../profile/model/profile";
import type { AppLayoutState, PluginActivityEntry, SideViewId } from "../layout/model/layout-model";
import type { DocumentService, TabService, WorkspaceService } from "../workspace/workbench-services";
import type { EditorFileActions } from "../workspace/useEditorFileActions";
import type { EditorLayoutActions } from "../workspace/useEditorLayoutActions";
import type { EditorLocation } from "../documents/model/navigation";
import type { EditorTab } from "../documents/model/tabs";
import type { SettingsConfig } from "../ai-settings/useSettingsConfig";
import type { WorkspaceSearchView } from "../search/useWorkspaceSearch";
import type { BuildOutputPanel } from "../build-output/useBuildOutputPanel";
import type { RemoteStatusInput } from "./model/remote-status";

export type ResizeTarget = "left" | "right" | "bottom";

/** The frame: its layout, the pane toggles and resizers, and the side view. */
export type FrameLayoutService = {
  layout: AppLayoutState;
  setLayout: (update: (previous: AppLayoutState) => AppLayoutState) => void;
  startResize: (target: ResizeTarget, event: ReactPointerEvent<HTMLElement>) => void;
  toggleFileTree: () => void;
  toggleTerminal: () => void;
  toggleAgentPane: () => void;
  openTerminalPanel: () => void;
  closeTerminalPanel: () => void;
  /** Shows the editor when the panel mode hides it. */
  revealEditor: () => void;
  /** The side view chosen last; `useActiveSideView` resolves it against the plugins' containers. */
  activeSideView: SideViewId;
  selectSideView: (view: SideViewId) => void;
  /** The bottom panel is mounted afresh with each key. */
  bottomPanelKey: number;
  zoomIndicator: { indicatorVisible: boolean; indicatorText: string };
  /** While a workspace switch runs, the workbench is inert under an overlay. */
  workspaceSwitching: boolean;
  /** The agent reports its session restored for a workspace, ending the switch's busy card once the editor is ready too. */
  markAgentWorkspaceStateSettled: (path: string) => void;
  /** Callback refs of the elements the frame's hooks measure: the workbench and its centre pane. */
  attachWorkbench: (element: HTMLElement | null) => void;
  attachCenter: (element: HTMLElement | null) => void;
};

/** The menu bar, the user menu, the settings panel, the context menu and the path name dialog. */
export type FrameChromeService = {
  openMenu: string | null;
  setOpenMenu: (menu: string | null) => void;
  userMenuOpen: boolean;
  toggleUserMenu: () => void;
  setUserMenuOpen: (open: boolean) => void;
  settingsPanel: { open: boolean; section: string };
  /** Opens the settings panel at a section, closing the user menu. */
  openSettings: (section: string) => void;
  /** Shows a section of the settings panel, leaving the user menu as it is. */
  selectSettingsSection: (section: string) => void;
  toggleSettings: () => void;
  closeSettings: () => void;
  contextMenu: ContextMenuRequest | null;
  openContextMenu: (request: ContextMenuRequest) => void;
  closeContextMenu: () => void;
  /** Opens the chrome's context menu titled by the part it was asked on. */
  onChromeContextMenu: (event: ReactMouseEvent, title: string, label?: string) => void;
  pathNameRequest: { id: number; mode: PathNameMode; value: string } | null;
  settlePathName: (name: string | null) => void;
  requestPathName: (mode: PathNameMode, value: string) => Promise<string | null>;
};

/** The window's own controls and its drag regions. */
export type FrameWindowService = {
  maximized: boolean;
  startDrag: (event: ReactMouseEvent) => void;
  minimize: () => void;
  toggleMaximize: () => void;
  close: () => void;
};

/** The editor's actions and where its history stands. */
export type FrameEditorService = {
  layout: EditorLayoutActions;
  files: EditorFileActions;
  activeTab: EditorTab | null;
  canGoBack: boolean;
  canGoForward: boolean;
  navigate: (direction: "back" | "forward") => void;
  openEditorLocation: (path: string, line: number, column: number) => Promise<void>;
  recordEditorCursorLocation: (location: EditorLocation) => void;
};

/** A command a menu row or a shortcut runs; a row whose command is missing or disabled is greyed. */
export type FrameCommand = { run: () => void; enabled?: boolean };

/** What the agent feature offers the others: adding files and selections to its chat. */
export type AgentChatService = {
  addPath: (payload: { path: string; name: string; kind: "file" | "directory" }) => void;
  addSelection: (snapshot: SelectionSnapshot | null, tab: EditorTab) => void;
};

/** The remote-agent account as the settings panel and the user menu show it. */
export type AccountService = {
  userName: string;
  signedIn: boolean;
  signOut: () => void;
  remoteSettings: RemoteStatusInput & { registeredWorkspaces: string[] };
  /** The account form's element, shown in the settings panel's network section. */
  accountForm: ReactNode;
};

/** The user profile other parts show, and the newer copy the remote service may hand back. */
export type ProfileService = { userProfile: UserProfile; handleRemoteUserProfile: (value: unknown) => void };

/** The explorer's path actions the editor and the menus use. */
export type FileActionsService = {
  createEntry: (kind: "file" | "directory" | "mindmap") => Promise<void> | void;
  copyPathText: (path: string, relative: boolean) => void;
  addToAgentChat: (path: string, kind: "file" | "directory") => void;
};

/** An installed plugin as the parts outside the plugin manager read it. */
export type InstalledPluginSummary = {
  id: string;
  enabled: boolean;
  validationError?: string | null;
  manifest?: {
    contributes?: {
      activityBar?: { id: string; title: string; order?: number }[];
      views?: { id: string; container?: string; type?: string }[];
      buildAdapters?: { id: string; view: string; type: string }[];
    } | null;
  } | null;
};

/** The installed plugins and their activity bar containers. */
export type PluginsService = {
  installed: readonly InstalledPluginSummary[];
  activityEntries: readonly PluginActivityEntry[];
};

export type FrameServices = {
  status: StatusMessage;
  setStatus: (status: StatusMessage) => void;
  reportFailure: (error: unknown) => void;
  frame: FrameLayoutService;
  chrome: FrameChromeService;
  window: FrameWindowService;
  editor: FrameEditorService;
  workspace: WorkspaceService;
  documents: DocumentService;
  tabs: TabService;
  settings: SettingsConfig;
  search: WorkspaceSearchView;
  buildOutput: BuildOutputPanel;
  commands: Readonly<Record<string, FrameCommand>>;
  agentChat?: AgentChatService;
  account?: AccountService;
  profile?: ProfileService;
  fileActions?: FileActionsService;
  plugins?: PluginsService;
};

export const FrameServicesContext = createContext<FrameServices | null>(null);

/** The frame's services; a part outside the shell's provider is a programming error. */
export function useFrameServices(): FrameServices {
  const services = useContext(FrameServicesContext);
  if (!services) throw new Error("useFrameServices outside the workbench frame");
  return services;
}

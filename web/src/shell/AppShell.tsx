import {
  lazy,
  type MouseEvent as ReactMouseEvent,
  Suspense,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { flushSync } from "react-dom";
import { useI18n } from "../shared/i18n/I18nProvider";
import { errorI18nMessage, i18nMessage, type StatusMessage } from "../shared/i18n/model/translate";
import {
  closeCurrentWindow,
  minimizeCurrentWindow,
  openUserGuidePage,
  startCurrentWindowDrag,
} from "../platform/bridge";
import { withSelectedAiModel } from "../workbench/ai-settings/model/model";
import { AiAgentPanel } from "../features/agent/panel/AiAgentPanel";
import { useAgentContextReferences } from "../features/agent/panel/useAgentContextReferences";
import { useAppShellUserProfile } from "../features/profile/useAppShellUserProfile";
import { FileTree } from "../features/file-tree/FileTree";
import { useAppShellFileTreeActions } from "../features/file-tree/useAppShellFileTreeActions";
import { useWorkspaceSearch } from "../workbench/search/useWorkspaceSearch";
import { SettingsPanel, type SettingsSection } from "../features/settings/SettingsPanel";
import { FeedbackDialog } from "../features/agent/feedback/FeedbackDialog";
import { AboutDialog } from "../features/about/AboutDialog";
import { defaultUpdateChecker } from "../features/update/defaultChecker";
import { UpdateDialog } from "../features/update/UpdateDialog";
import { useAppShellUpdate } from "../features/update/useAppShellUpdate";
import { APP_VERSION } from "../features/agent/feedback/appVersion";
import { effectiveRemoteAgentConfig } from "../features/agent/remote-agent/config";
import { useAppShellRemoteAgent } from "../features/agent/remote-agent/useAppShellRemoteAgent";
import { useWorkbenchServices } from "../workbench/workspace/workbench-services";
import { useWindowStatePersistence } from "./useWindowStatePersistence";
import { activeEditorTabId } from "../workbench/documents/model/editor-layout";
import { EditorWorkbench } from "./editor/EditorWorkbench";
import type { EditorWorkbenchOperations } from "../workbench/panes/operations";
import { focusedEditorSelectionText } from "../features/editor/engines/focused-editor";
import { canSaveTab } from "../workbench/documents/model/save";
import { editorStatusMetaTab } from "./editor/model/status-meta";
import { useAppShellEditorFileActions } from "../workbench/workspace/useAppShellEditorFileActions";
import { useAppShellEditorLayoutActions } from "../workbench/workspace/useAppShellEditorLayoutActions";
import { useAppShellEditorNavigationActions } from "./editor/useAppShellEditorNavigationActions";
import { installDismissListeners, insideSelector } from "../shared/model/dismiss";
import { useBuildOutputPanel } from "../workbench/build-output/useBuildOutputPanel";
import { useAppShellPlugins } from "../features/plugins/useAppShellPlugins";
import { SideViewHost } from "../features/plugins/SideViewHost";
import { usePluginEditorTabs } from "../features/plugins/usePluginEditorTabs";
import { renderBuildPanel } from "../features/build/BuildPanelHost";
import { UnifiedBuildControl } from "../features/build/UnifiedBuildControl";
import { AppShellView, type ShellAccountView } from "./AppShellView";
import type { ContextMenuRequest } from "../shared/ContextMenu";
import { createEditTargetTracker, runPageEditingCommand, type EditCommand } from "../shared/editCommands";
import {
  type AppLayoutState,
  nextWorkbenchFileTreeToggleState,
  readInitialAppLayoutState,
  resolveActiveSideView,
  sameAppLayoutState,
  saveAppLayoutState,
  type SideViewId,
  workbenchPanelModeHidesEditor,
} from "../workbench/layout/model/layout-model";
import type { MenuActions, MenuId } from "./model/menus";
import { useAppShellEditorZoom } from "./useAppShellEditorZoom";
import { useAppShellLayoutFrame } from "./useAppShellLayoutFrame";
import { useAppShellSettingsConfig } from "./useAppShellSettingsConfig";
import { usePathNameDialog } from "../shared/usePathNameDialog";
import { useWorkspaceSwitchFeedback } from "./useWorkspaceSwitchFeedback";
import { createWorkbenchTransitionRunner, type WorkbenchTransitionKind } from "./workbenchTransition";

// The cropper and its library load when a picture has been picked, not with the page.
const AvatarCropDialog = lazy(() => import("../features/profile/AvatarCropDialog").then((module) => ({ default: module.AvatarCropDialog })));
// The terminal emulator and the phone-number rules are large and wanted only
// once the bottom panel or the account form opens, so they stay out of the
// first script the window runs.
const TerminalPanel = lazy(() => import("../features/terminal/TerminalPanel").then((module) => ({ default: module.TerminalPanel })));
const RemoteAccountForm = lazy(() => import("../features/agent/remote-agent/RemoteAccountForm").then((module) => ({ default: module.RemoteAccountForm })));

/** The main window's workbench: frame, layout state and the operations handed to the panes. */
export function AppShell() {
  const { t, locale } = useI18n();
  const [layout, setLayoutState] = useState<AppLayoutState>(readInitialAppLayoutState);
  const [status, setStatus] = useState<StatusMessage>(() => i18nMessage("status.ready"));
  const derivedBrokerUrl = useRef("");
  const settingsConfig = useAppShellSettingsConfig(setStatus, derivedBrokerUrl);
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const update = useAppShellUpdate(defaultUpdateChecker(), setStatus);
  const [openMenu, setOpenMenuState] = useState<MenuId | null>(null);
  const [userMenuOpen, setUserMenuOpen] = useState(false);
  const [settingsPanel, setSettingsPanel] = useState<{ open: boolean; section: SettingsSection }>({ open: false, section: "ide" });
  const profile = useAppShellUserProfile({ setStatus, setUserMenuOpen });
  const [contextMenu, setContextMenu] = useState<ContextMenuRequest | null>(null);
  const [activeSideView, setActiveSideView] = useState<SideViewId>("explorer");
  const [bottomPanelKey, setBottomPanelKey] = useState(0);
  const workbenchRef = useRef<HTMLElement | null>(null);
  const centerRef = useRef<HTMLElement | null>(null);
  const savedLayout = useRef(layout);
  const { maximized, toggleMaximize } = useWindowStatePersistence();
  const pathName = usePathNameDialog();
  const workspaceSwitch = useWorkspaceSwitchFeedback();
  const agentContext = useAgentContextReferences(setStatus);
  const { aiSettings, updateAiSettings } = settingsConfig;
  const applySessionModel = useCallback(
    ({ providerId, modelId }: { providerId: string; modelId: string }) => {
      const provider = aiSettings.providers.find((item) => item.id === providerId);
      if (!provider?.models.some((model) => model.id === modelId)) return;
      updateAiSettings(withSelectedAiModel(aiSettings, providerId, modelId));
    },
    [aiSettings, updateAiSettings],
  );

  const setLayout = useCallback((update: (previous: AppLayoutState) => AppLayoutState) => {
    setLayoutState((previous) => {
      const next = update(previous);
      return sameAppLayoutState(previous, next) ? previous : next;
    });
  }, []);

  useEffect(() => {
    if (sameAppLayoutState(savedLayout.current, layout)) return;
    savedLayout.current = layout;
    saveAppLayoutState(layout);
  }, [layout]);

  // The PDF preview readies its library and worker once the window is idle, so that a PDF opens without waiting for them.

  const { startResize } = useAppShellLayoutFrame(layout, setLayout, workbenchRef, centerRef);
  const setZoom = useCallback(
    (update: (previous: number) => number) =>
      setLayout((previous) => ({ ...previous, editorZoomPercent: update(previous.editorZoomPercent) })),
    [setLayout],
  );
  const zoom = useAppShellEditorZoom(layout.editorZoomPercent, setZoom, workbenchRef);

  const runTransition = useMemo(
    () => createWorkbenchTransitionRunner(typeof document === "undefined" ? null : document),
    [],
  );
  const runWorkbenchPanelTransition = useCallback(
    (kind: WorkbenchTransitionKind, change: (previous: AppLayoutState) => AppLayoutState) => {
      runTransition(kind, () => flushSync(() => setLayout(change)));
    },
    [runTransition, setLayout],
  );

  // The workspace, its tree and its search; the panes get them as one operations object.
  const resetSearch = useRef<(cancel: boolean) => void>(() => undefined);
  const editorHistory = useRef<{ record: (path: string) => void; reset: () => void }>({ record: () => undefined, reset: () => undefined });
  const revealEditor = () => {
    if (workbenchPanelModeHidesEditor(layout.workbenchPanelMode)) {
      runWorkbenchPanelTransition("restore", (previous) => ({ ...previous, workbenchPanelMode: "editor" }));
    }
  };
  const { workspace, documents, tabs } = useWorkbenchServices({
    setStatus,
    switchFeedback: workspaceSwitch,
    revealEditor,
    resetSearch: (cancel) => resetSearch.current(cancel),
    recordNavigation: (path) => editorHistory.current.record(path),
    resetNavigation: () => editorHistory.current.reset(),
  });
  // The editor: navigation history, groups and tabs, saving and special tabs.
  const editorNavigation = useAppShellEditorNavigationActions({ tabs, workspace }, setStatus);
  useLayoutEffect(() => {
    editorHistory.current = { record: editorNavigation.recordEditorNavigationPath, reset: editorNavigation.resetEditorNavigation };
  });
  const editorLayout = useAppShellEditorLayoutActions({ tabs, workspace, documents }, {
    setStatus,
    recordNavigationPath: editorNavigation.recordEditorNavigationPath,
  });
  const editorFiles = useAppShellEditorFileActions({ tabs, documents }, {
    setStatus,
    revealEditor,
    handleEditorFileSaved: settingsConfig.handleEditorFileSaved,
  });
  const activeTabId = activeEditorTabId(workspace.state.layout);
  const activeTab = activeTabId === null ? null : (workspace.state.tabs.find((tab) => tab.id === activeTabId) ?? null);
  const workspacePath = workspace.state.workspacePath;
  const remote = useAppShellRemoteAgent({
    workspacePath,
    recentWorkspaces: workspace.state.recentWorkspaces,
    openRemoteWorkspacePath: workspace.openRemoteWorkspacePath,
    saveModelsConfig: settingsConfig.saveModelsConfig,
    restoreAiSettings: settingsConfig.updateAiSettings,
    userProfile: profile.userProfile,
    handleRemoteUserProfile: profile.handleRemoteUserProfile,
    setStatus,
    openSettings: (section) => setSettingsPanel({ open: true, section }),
    closeUserMenu: () => setUserMenuOpen(false),
    t,
  });
  useLayoutEffect(() => {
    derivedBrokerUrl.current = remote.brokerUrl;
  });
  const search = useWorkspaceSearch({
    workspacePath,
    setStatus,
    onShortcut: () => {
      setOpenMenuState(null);
      setUserMenuOpen(false);
      setSettingsPanel((panel) => ({ ...panel, open: false }));
    },
    editorSelection: focusedEditorSelectionText,
  });
  useLayoutEffect(() => {
    resetSearch.current = search.reset;
  });
  const fileTree = useAppShellFileTreeActions({ workspace, tabs }, {
    setStatus,
    requestPathName: pathName.requestPathName,
    addToAgentChat: agentContext.addAgentPathContextReference,
  });

  const closeMenus = useCallback(() => {
    setOpenMenuState(null);
    setUserMenuOpen(false);
  }, []);

  // Failures of window and page operations reach the status line.
  const reportFailure = useCallback((error: unknown) => setStatus(errorI18nMessage(error)), []);

  const closeSettingsPanel = useCallback(() => setSettingsPanel((panel) => ({ ...panel, open: false })), []);
  const openSettingsPanel = useCallback((section: SettingsSection) => {
    setUserMenuOpen(false);
    setSettingsPanel({ open: true, section });
  }, []);
  const toggleSettingsPanel = useCallback(() => {
    setUserMenuOpen(false);
    setSettingsPanel((panel) => ({ open: !panel.open, section: "ide" }));
  }, []);

  // Opening a menu closes the settings panel, the user menu and the other menus.
  const setOpenMenu = useCallback(
    (menu: MenuId | null) => {
      setOpenMenuState(menu);
      if (menu !== null) {
        setUserMenuOpen(false);
        closeSettingsPanel();
      }
    },
    [closeSettingsPanel],
  );

  // Edit entries act on whatever the user was editing before reaching the menu.
  const editTarget = useRef<ReturnType<typeof createEditTargetTracker> | null>(null);
  useEffect(() => {
    const tracker = createEditTargetTracker(document);
    editTarget.current = tracker;
    return () => tracker.dispose();
  }, []);

  const menuActions = useMemo<MenuActions>(
    () => ({
      openFile: () => void editorFiles.openFileFromDialog(),
      saveActiveTab: () => void editorFiles.saveActiveTab(),
      closeActiveTab: editorLayout.closeActiveTab,
      hasActiveTab: activeTab !== null,
      canSaveActiveTab: canSaveTab(activeTab),
      runEditCommand: (command: EditCommand) => {
        editTarget.current?.refocus();
        runPageEditingCommand(command);
      },
      openUserGuide: () => {
        void openUserGuidePage().catch(reportFailure);
      },
      newFile: () => void fileTree.createEntry("file"),
      newFolder: () => void fileTree.createEntry("directory"),
      newMindMap: () => void fileTree.createEntry("mindmap"),
      openFolder: () => void workspace.openWorkspace(),
      openRecentWorkspace: workspace.openRecentWorkspace,
      closeWorkspace: workspace.closeWorkspace,
      hasWorkspace: workspacePath !== null,
      recentWorkspaces: workspace.state.recentWorkspaces,
      openFeedback: () => setFeedbackOpen(true),
      hasFeedbackService: remote.feedbackUrl !== "",
      checkForUpdates: update.checkForUpdates,
      updateCheckMenuDisabled: update.menuDisabled,
      openAbout: () => setAboutOpen(true),
    }),
    [
      activeTab,
      editorFiles,
      editorLayout,
      fileTree,
      reportFailure,
      workspace,
      workspacePath,
      remote.feedbackUrl,
      update.checkForUpdates,
      update.menuDisabled,
    ],
  );

  const closeTerminalPanel = useCallback(() => {
    setLayout((previous) => ({ ...previous, workbenchPanelMode: "editor" }));
    setStatus(i18nMessage("status.terminalClosed"));
  }, [setLayout]);

  // A build that starts shows its output in the bottom panel, bringing a hidden editor back.
  const buildOutput = useBuildOutputPanel({
    workspacePath,
    showBottomPanel: () => {
      const show = (previous: AppLayoutState): AppLayoutState => ({ ...previous, workbenchPanelMode: "editor-terminal" });
      if (workbenchPanelModeHidesEditor(layout.workbenchPanelMode)) {
        runWorkbenchPanelTransition("restore", (previous) => ({ ...show(previous), fileTreeOpen: true, agentPaneOpen: true }));
      } else {
        setLayout(show);
      }
    },
    leaveTerminalMode: () =>
      setLayout((previous) =>
        previous.workbenchPanelMode === "editor-terminal" ? { ...previous, workbenchPanelMode: "editor" } : previous,
      ),
  });

  const { showTerminalPanelView } = buildOutput;
  const openTerminalPanel = useCallback(() => {
    closeMenus();
    const open = (previous: AppLayoutState): AppLayoutState => ({ ...previous, workbenchPanelMode: "editor-terminal" });
    if (layout.workbenchPanelMode === "side-panels") {
      runWorkbenchPanelTransition("restore", (previous) => ({
        ...open(previous),
        fileTreeOpen: true,
        agentPaneOpen: true,
      }));
    } else {
      setLayout(open);
    }
    setBottomPanelKey((key) => key + 1);
    // Terminals start only once their view is shown: a panel left on the
    // build output would open with no shell at all.
    showTerminalPanelView();
    setStatus(i18nMessage("status.terminalOpening"));
  }, [closeMenus, layout.workbenchPanelMode, runWorkbenchPanelTransition, setLayout, showTerminalPanelView]);

  const toggleTerminalPanel = useCallback(() => {
    const mode = layout.workbenchPanelMode;
    if (mode === "editor") {
      openTerminalPanel();
    } else if (mode === "editor-terminal") {
      runWorkbenchPanelTransition("attach", (previous) => ({
        ...previous,
        workbenchPanelMode: "side-panels",
        fileTreeOpen: true,
        agentPaneOpen: true,
      }));
      setStatus(i18nMessage("status.sidePanelsMode"));
    } else {
      runWorkbenchPanelTransition("restore", (previous) => ({
        ...previous,
        workbenchPanelMode: "editor",
        fileTreeOpen: true,
        agentPaneOpen: true,
      }));
      setStatus(i18nMessage("status.editorPaneRestored"));
    }
  }, [layout.workbenchPanelMode, openTerminalPanel, runWorkbenchPanelTransition]);

  const toggleFileTreePanel = useCallback(() => {
    setLayout((previous) => {
      const next = nextWorkbenchFileTreeToggleState({
        mode: previous.workbenchPanelMode,
        fileTreeOpen: previous.fileTreeOpen,
      });
      return { ...previous, workbenchPanelMode: next.mode, fileTreeOpen: next.fileTreeOpen };
    });
  }, [setLayout]);

  const toggleAgentPane = useCallback(() => {
    if (workbenchPanelModeHidesEditor(layout.workbenchPanelMode)) {
      runWorkbenchPanelTransition("restore", (previous) => ({
        ...previous,
        workbenchPanelMode: "editor",
        agentPaneOpen: false,
      }));
    } else {
      setLayout((previous) => ({ ...previous, agentPaneOpen: !previous.agentPaneOpen }));
    }
  }, [layout.workbenchPanelMode, runWorkbenchPanelTransition, setLayout]);

  const selectSideView = useCallback(
    (view: SideViewId) => {
      closeMenus();
      closeSettingsPanel();
      if (view === activeSideView && layout.fileTreeOpen) {
        toggleFileTreePanel();
        return;
      }
      setActiveSideView(view);
      setLayout((previous) => ({
        ...previous,
        fileTreeOpen: true,
        workbenchPanelMode: previous.workbenchPanelMode === "agent-only" ? "side-panels" : previous.workbenchPanelMode,
      }));
    },
    [activeSideView, closeMenus, closeSettingsPanel, layout.fileTreeOpen, setLayout, toggleFileTreePanel],
  );

  const pluginList = useAppShellPlugins(documents.setExtensionManifests, locale, setStatus);
  const resolvedSideView = resolveActiveSideView(activeSideView, pluginList.activityEntries);
  const pluginEditorTabs = usePluginEditorTabs({ plugins: pluginList.plugins, tabs, setStatus, revealEditor });

  const openChromeContextMenu = useCallback(
    (event: ReactMouseEvent, title: string, label?: string) => {
      if (event.target instanceof Element && event.target.closest(".context-menu")) return;
      event.preventDefault();
      setContextMenu({
        x: event.clientX,
        y: event.clientY,
        title,
        label,
        items: [
          { id: "openFile", label: t("menu.file.openFile"), run: () => void editorFiles.openFileFromDialog() },
          { id: "openFolder", label: t("menu.file.openFolder"), run: () => void workspace.openWorkspace() },
          {
            id: "save",
            label: t("menu.file.save"),
            dividerBefore: true,
            disabled: !canSaveTab(activeTab),
            run: () => void editorFiles.saveActiveTab(),
          },
          {
            id: "settings",
            label: t("topbar.settings"),
            run: () => openSettingsPanel("ide"),
          },
          {
            id: "minimize",
            label: t("window.minimize"),
            dividerBefore: true,
            run: () => void minimizeCurrentWindow().catch(reportFailure),
          },
          {
            id: "maximize",
            label: t(maximized ? "window.restore" : "window.maximize"),
            run: () => void toggleMaximize(),
          },
          {
            id: "close",
            label: t("window.close"),
            danger: true,
            run: () => void closeCurrentWindow().catch(reportFailure),
          },
        ],
      });
    },
    [activeTab, editorFiles, maximized, openSettingsPanel, reportFailure, t, toggleMaximize, workspace],
  );

  // The chrome's closing rule: a press outside the menu bar and the user menu
  // closes both; Escape closes them and the settings panel, unless a modal
  // dialog is open, which takes its own Escape.
  const chromeOpen = openMenu !== null || userMenuOpen || settingsPanel.open;
  useEffect(() => {
    if (!chromeOpen) return;
    return installDismissListeners(window, {
      inside: insideSelector(".topbar-menu, .topbar-user-menu-root"),
      onOutsidePress: () => {
        setOpenMenuState(null);
        setUserMenuOpen(false);
      },
      onEscape: () => {
        if (document.querySelector(".modal-backdrop, .context-menu")) return;
        setOpenMenuState(null);
        setUserMenuOpen(false);
        closeSettingsPanel();
      },
    });
  }, [chromeOpen, closeSettingsPanel]);

  const startWindowDrag = useCallback(
    (event: ReactMouseEvent) => {
      if (event.button !== 0) return;
      void startCurrentWindowDrag().catch(reportFailure);
    },
    [reportFailure],
  );

  const editorOperations: EditorWorkbenchOperations = {
    state: workspace.state,
    layout: editorLayout,
    files: editorFiles,
    setStatus,
    openEditorLocation: editorNavigation.openEditorLocation,
    recordEditorCursorLocation: editorNavigation.recordEditorCursorLocation,
    updateTabContent: documents.updateTabContent,
    listDirectory: (path) => workspace.loadDirectory(path, { silent: true }),
    openFile: (path) => void tabs.openFileByPath(path),
    revealInFileExplorer: workspace.revealInFileExplorer,
    copyPathText: fileTree.copyPathText,
    addPathToAgentChat: (path) => fileTree.addToAgentChat(path, "file"),
    addSelectionToAgentChat: agentContext.addAgentSelectionContextReference,
    openContextMenu: setContextMenu,
    keymapPreset: settingsConfig.keymapPreset,
    searchClearSignal: search.clearSignal,
    updateTab: documents.updateTab,
  };
  const agentWorkbench = useMemo(
    () => ({
      ...workspace.agentWorkbench,
      openAgentModifiedFileDiff: editorFiles.openAgentModifiedFileDiff,
      openWebUrlInTab: editorFiles.openWebUrlInTab,
    }),
    [editorFiles, workspace.agentWorkbench],
  );

  const cropDialog = profile.userAvatarCropDialog;
  const account: ShellAccountView = {
    settingsOpen: settingsPanel.open,
    onToggleSettings: toggleSettingsPanel,
    settingsPanel: settingsPanel.open ? (
      <SettingsPanel
        section={settingsPanel.section}
        onSectionChange={(section) => setSettingsPanel({ open: true, section })}
        onClose={closeSettingsPanel}
        theme={settingsConfig.theme}
        onThemeChange={settingsConfig.setTheme}
        savedSettings={settingsConfig.aiSettings}
        modelsConfigLoading={settingsConfig.modelsConfig.loading}
        globalRules={settingsConfig.globalRules.contents}
        globalRulesLoading={settingsConfig.globalRules.loading}
        userProfile={profile.userProfile}
        userName={remote.config.username}
        onSaveSettings={settingsConfig.saveModelsConfig}
        onSaveRules={settingsConfig.saveGlobalRules}
        remote={{
          enabled: remote.config.enabled,
          username: remote.config.username,
          password: remote.config.password,
          serverUrl: effectiveRemoteAgentConfig(remote.config).serverUrl,
          state: remote.status.state === "disabled" ? "idle" : remote.status.state,
          message: remote.status.message,
          code: remote.status.code ?? null,
          registeredWorkspaces: remote.loggedIn ? remote.workspaces.map((item) => item.path) : [],
        }}
        onSignOut={remote.loggedIn ? remote.handleRemoteLogout : undefined}
        remoteAccount={
          <Suspense fallback={null}>
            <RemoteAccountForm remote={remote} />
          </Suspense>
        }
      />
    ) : null,
    userMenu: {
      open: userMenuOpen,
      onToggle: () => {
        setOpenMenuState(null);
        setUserMenuOpen((open) => !open);
      },
      userName: remote.config.username,
      signedIn: remote.loggedIn,
      onSignIn: () => {
        setUserMenuOpen(false);
        openSettingsPanel("network");
      },
      onSignOut: remote.handleRemoteLogout,
      avatarDataUrl: profile.userProfile.avatarDataUrl,
      feedback: profile.userAvatarFeedback,
      onSetAvatar: profile.openUserAvatarPicker,
      setFileInput: profile.setUserAvatarInput,
      onFileSelected: (event) => void profile.handleUserAvatarSelected(event),
    },
    avatarCropDialog: cropDialog ? (
      <Suspense fallback={null}>
        <AvatarCropDialog
          dialog={cropDialog}
          onCropChange={profile.updateUserAvatarCrop}
          onZoomChange={profile.updateUserAvatarZoom}
          onCropComplete={profile.handleUserAvatarCropComplete}
          onCancel={profile.cancelUserAvatarCrop}
          onSave={() => void profile.saveCroppedUserAvatar()}
        />
      </Suspense>
    ) : null,
  };

  return (
    <>
    <AppShellView
      workbenchRef={workbenchRef}
      centerRef={centerRef}
      frame={{
        layout,
        onStartResize: startResize,
        onToggleFileTree: toggleFileTreePanel,
        onToggleTerminal: toggleTerminalPanel,
        onToggleAgentPane: toggleAgentPane,
        activeSideView: resolvedSideView,
        onSelectSideView: selectSideView,
        pluginActivityEntries: pluginList.activityEntries,
        bottomPanelKey,
        zoomIndicator: zoom,
        workspaceSwitching: workspaceSwitch.workspaceSwitching,
      }}
      menus={{ openMenu, setOpenMenu, actions: { ...menuActions, newTerminal: openTerminalPanel } }}
      navigation={{ ...editorNavigation.navigation, onNavigate: (direction) => void editorNavigation.navigateEditorHistory(direction) }}
      windowControls={{
        maximized,
        onStartDrag: startWindowDrag,
        onMinimize: () => void minimizeCurrentWindow().catch(reportFailure),
        onToggleMaximize: () => void toggleMaximize(),
        onClose: () => void closeCurrentWindow().catch(reportFailure),
      }}
      status={{ message: status, metaTab: editorStatusMetaTab(activeTab) }}
      chrome={{
        contextMenu,
        closeContextMenu: () => setContextMenu(null),
        onContextMenu: openChromeContextMenu,
        pathNameRequest: pathName.pathNameRequest,
        settlePathName: pathName.settlePathName,
      }}
      account={account}
      panes={{
        editor: <EditorWorkbench operations={editorOperations} />,
        buildControl: (
          <UnifiedBuildControl
            activeViewId={layout.fileTreeOpen ? resolvedSideView : null}
            plugins={pluginList.plugins}
            workspacePath={workspacePath}
            onBuildOutput={buildOutput.publishBuildOutput}
            onSelectView={(viewId) => selectSideView(viewId as SideViewId)}
            onStatus={setStatus}
          />
        ),
        bottomPanel: (
          <Suspense fallback={null}>
            <TerminalPanel workspacePath={workspacePath} buildOutput={buildOutput} onClose={closeTerminalPanel} onStatus={setStatus} />
          </Suspense>
        ),
        explorer: <FileTree operations={{ workspace, tabs, tree: fileTree, search, openContextMenu: setContextMenu }} />,
        sideView: (
          <SideViewHost
            activeSideView={resolvedSideView}
            explorerPane={<FileTree operations={{ workspace, tabs, tree: fileTree, search, openContextMenu: setContextMenu }} />}
            plugins={pluginList}
            activityEntries={pluginList.activityEntries}
            workspacePath={workspacePath}
            onOpenEditorView={pluginEditorTabs.openPluginEditorView}
            renderBuildPanel={renderBuildPanel}
          />
        ),
        agent: (
          <AiAgentPanel
            workspacePath={workspacePath}
            aiSettings={aiSettings}
            onSessionModelSelected={applySessionModel}
            onWorkspaceSettled={workspaceSwitch.markAgentWorkspaceStateSettled}
            context={agentContext}
            workbench={agentWorkbench}
            setStatus={setStatus}
            onOpenSettings={() => openSettingsPanel("ai")}
            onUpdateAiSettings={updateAiSettings}
            remote={remote.panelLink}
            exportSecrets={remote.deviceTrustToken ? [remote.deviceTrustToken] : []}
            userAvatarUrl={profile.userProfile.avatarDataUrl}
          />
        ),
      }}
    />
    {feedbackOpen && (
      <FeedbackDialog
        endpoint={remote.feedbackUrl}
        settings={aiSettings}
        extraSecrets={remote.deviceTrustToken ? [remote.deviceTrustToken] : []}
        appVersion={APP_VERSION}
        defaultContact={remote.config.email}
        workspacePath={workspacePath}
        onClose={() => setFeedbackOpen(false)}
      />
    )}
    <UpdateDialog
      state={update.state}
      installing={update.installing}
      onClose={update.close}
      onUpdateNow={update.updateNow}
      onCancel={update.cancel}
      onOpenDownloadPage={update.openDownloadPage}
      onRestartNow={update.restartNow}
    />
    {aboutOpen && <AboutDialog onClose={() => setAboutOpen(false)} />}
    </>
  );
}

import { type MouseEvent as ReactMouseEvent, type ReactNode, useCallback, useMemo, useState } from "react";
import { useI18n } from "../shared/i18n/I18nProvider";
import { errorI18nMessage, i18nMessage, type StatusMessage } from "../shared/i18n/model/translate";
import { closeCurrentWindow, minimizeCurrentWindow, startCurrentWindowDrag } from "../platform/bridge";
import { usePathNameDialog } from "../shared/usePathNameDialog";
import { canSaveTab } from "../workbench/documents/model/save";
import { useSettingsConfig } from "../workbench/ai-settings/useSettingsConfig";
import { contributedCommands, workbenchProviders } from "../workbench/frame/registry";
import { type FrameServices, FrameServicesContext, useFrameServices } from "../workbench/frame/services";
import { AppShellView } from "./AppShellView";
import { useBottomPanel } from "./useBottomPanel";
import { useFrameLayout } from "./useFrameLayout";
import { useShellChrome } from "./useShellChrome";
import { useShellWorkspace } from "./useShellWorkspace";
import { useWindowStatePersistence } from "./useWindowStatePersistence";
import { useWorkspaceSwitchFeedback } from "./useWorkspaceSwitchFeedback";

/** The features' providers, nested in the order they registered, around the frame. */
function WithProviders({ children }: { children: ReactNode }) {
  return workbenchProviders().reduceRight<ReactNode>((inner, Provider) => <Provider>{inner}</Provider>, children);
}

/**
 * The contributed commands, made from the services as the features' providers
 * completed them (the file actions, the plugins, ...), beside the commands
 * those providers added themselves.
 */
function WithContributedCommands({ children }: { children: ReactNode }) {
  const services = useFrameServices();
  const value = { ...services, commands: { ...services.commands, ...contributedCommands(services) } };
  return <FrameServicesContext.Provider value={value}>{children}</FrameServicesContext.Provider>;
}

/**
 * The main window's workbench: it makes the frame's services (layout, status,
 * chrome, the workspace and the editor) and hands them to the frame and to
 * the features' contributions through one context.
 */
export function AppShell() {
  const { t } = useI18n();
  const [status, setStatus] = useState<StatusMessage>(() => i18nMessage("status.ready"));
  const settings = useSettingsConfig(setStatus);
  const chrome = useShellChrome();
  const { closeMenus, closeSettings } = chrome;
  const closeChrome = useCallback(() => {
    closeMenus();
    closeSettings();
  }, [closeMenus, closeSettings]);
  const frame = useFrameLayout(closeChrome);
  const { maximized, toggleMaximize } = useWindowStatePersistence();
  const pathName = usePathNameDialog();
  const workspaceSwitch = useWorkspaceSwitchFeedback();
  const { workspace, documents, tabs, search, editor } = useShellWorkspace({
    setStatus,
    switchFeedback: workspaceSwitch,
    revealEditor: frame.revealEditor,
    closeChrome,
    handleEditorFileSaved: settings.handleEditorFileSaved,
  });
  const bottom = useBottomPanel(frame, workspace.state.workspacePath, closeMenus, setStatus);

  // Failures of window and page operations reach the status line.
  const reportFailure = useCallback((error: unknown) => setStatus(errorI18nMessage(error)), []);
  const windowControls = useMemo(
    () => ({
      maximized,
      startDrag: (event: ReactMouseEvent) => {
        if (event.button !== 0) return;
        void startCurrentWindowDrag().catch(reportFailure);
      },
      minimize: () => void minimizeCurrentWindow().catch(reportFailure),
      toggleMaximize: () => void toggleMaximize(),
      close: () => void closeCurrentWindow().catch(reportFailure),
    }),
    [maximized, reportFailure, toggleMaximize],
  );

  const { openContextMenu, openSettings } = chrome;
  const { activeTab, files } = editor;
  const onChromeContextMenu = useCallback(
    (event: ReactMouseEvent, title: string, label?: string) => {
      if (event.target instanceof Element && event.target.closest(".context-menu")) return;
      event.preventDefault();
      openContextMenu({
        x: event.clientX,
        y: event.clientY,
        title,
        label,
        items: [
          { id: "openFile", label: t("menu.file.openFile"), run: () => void files.openFileFromDialog() },
          { id: "openFolder", label: t("menu.file.openFolder"), run: () => void workspace.openWorkspace() },
          { id: "save", label: t("menu.file.save"), dividerBefore: true, disabled: !canSaveTab(activeTab), run: () => void files.saveActiveTab() },
          { id: "settings", label: t("topbar.settings"), run: () => openSettings("ide") },
          { id: "minimize", label: t("window.minimize"), dividerBefore: true, run: windowControls.minimize },
          { id: "maximize", label: t(maximized ? "window.restore" : "window.maximize"), run: windowControls.toggleMaximize },
          { id: "close", label: t("window.close"), danger: true, run: windowControls.close },
        ],
      });
    },
    [activeTab, files, maximized, openContextMenu, openSettings, t, windowControls, workspace],
  );

  const services: FrameServices = {
    status,
    setStatus,
    reportFailure,
    frame: {
      layout: frame.layout,
      setLayout: frame.setLayout,
      startResize: frame.startResize,
      toggleFileTree: frame.toggleFileTree,
      toggleTerminal: bottom.toggleTerminalPanel,
      toggleAgentPane: frame.toggleAgentPane,
      openTerminalPanel: bottom.openTerminalPanel,
      closeTerminalPanel: bottom.closeTerminalPanel,
      revealEditor: frame.revealEditor,
      activeSideView: frame.activeSideView,
      selectSideView: frame.selectSideView,
      bottomPanelKey: bottom.bottomPanelKey,
      zoomIndicator: frame.zoomIndicator,
      workspaceSwitching: workspaceSwitch.workspaceSwitching,
      markAgentWorkspaceStateSettled: workspaceSwitch.markAgentWorkspaceStateSettled,
      attachWorkbench: frame.attachWorkbench,
      attachCenter: frame.attachCenter,
    },
    chrome: {
      ...chrome,
      onChromeContextMenu,
      pathNameRequest: pathName.pathNameRequest,
      settlePathName: pathName.settlePathName,
      requestPathName: pathName.requestPathName,
    },
    window: windowControls,
    editor,
    workspace,
    documents,
    tabs,
    settings,
    search,
    buildOutput: bottom.buildOutput,
    commands: {},
  };

  return (
    <FrameServicesContext.Provider value={services}>
      <WithProviders>
        <WithContributedCommands>
          <AppShellView />
        </WithContributedCommands>
      </WithProviders>
    </FrameServicesContext.Provider>
  );
}

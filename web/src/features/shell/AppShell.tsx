import { type MouseEvent as ReactMouseEvent, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { useI18n } from "../../i18n/I18nProvider";
import { i18nMessage, type StatusMessage } from "../../i18n/translate";
import {
  closeCurrentWindow,
  minimizeCurrentWindow,
  openUserGuidePage,
  startCurrentWindowDrag,
} from "../../platform/bridge";
import { useWindowStatePersistence } from "../window-state/useWindowStatePersistence";
import { AppShellView } from "./AppShellView";
import type { ContextMenuRequest } from "./ContextMenu";
import { createEditTargetTracker, runPageEditingCommand } from "./editCommands";
import {
  type AppLayoutState,
  nextWorkbenchFileTreeToggleState,
  readInitialAppLayoutState,
  resolveActiveSideView,
  sameAppLayoutState,
  saveAppLayoutState,
  type SideViewId,
  workbenchPanelModeHidesEditor,
} from "./layout-model";
import type { EditCommand, MenuActions, MenuId } from "./menus";
import { useAppShellEditorZoom } from "./useAppShellEditorZoom";
import { useAppShellLayoutFrame } from "./useAppShellLayoutFrame";
import { useAppShellSettingsConfig } from "./useAppShellSettingsConfig";
import { usePathNameDialog } from "./usePathNameDialog";
import { useWorkspaceSwitchFeedback } from "./useWorkspaceSwitchFeedback";
import { createWorkbenchTransitionRunner, type WorkbenchTransitionKind } from "./workbenchTransition";

/** The main window's workbench: frame, layout state and the operations handed to the panes. */
export function AppShell() {
  const { t } = useI18n();
  useAppShellSettingsConfig();
  const [layout, setLayoutState] = useState<AppLayoutState>(readInitialAppLayoutState);
  const [status, setStatus] = useState<StatusMessage>(() => i18nMessage("status.ready"));
  const [openMenu, setOpenMenu] = useState<MenuId | null>(null);
  const [contextMenu, setContextMenu] = useState<ContextMenuRequest | null>(null);
  const [activeSideView, setActiveSideView] = useState<SideViewId>("explorer");
  const [bottomPanelKey, setBottomPanelKey] = useState(0);
  const [navigation] = useState({ canGoBack: false, canGoForward: false });
  const workbenchRef = useRef<HTMLElement | null>(null);
  const centerRef = useRef<HTMLElement | null>(null);
  const savedLayout = useRef(layout);
  const { maximized, toggleMaximize } = useWindowStatePersistence();
  const pathName = usePathNameDialog();
  const workspaceSwitch = useWorkspaceSwitchFeedback();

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

  const closeMenus = useCallback(() => {
    setOpenMenu(null);
  }, []);

  // Edit entries act on whatever the user was editing before reaching the menu.
  const editTarget = useRef<ReturnType<typeof createEditTargetTracker> | null>(null);
  useEffect(() => {
    const tracker = createEditTargetTracker(document);
    editTarget.current = tracker;
    return () => tracker.dispose();
  }, []);

  const menuActions = useMemo<MenuActions>(
    () => ({
      runEditCommand: (command: EditCommand) => {
        editTarget.current?.refocus();
        runPageEditingCommand(command);
      },
      openUserGuide: () => {
        void openUserGuidePage().catch(() => undefined);
      },
    }),
    [],
  );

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
    setStatus(i18nMessage("status.terminalOpening"));
  }, [closeMenus, layout.workbenchPanelMode, runWorkbenchPanelTransition, setLayout]);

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
    [activeSideView, closeMenus, layout.fileTreeOpen, setLayout, toggleFileTreePanel],
  );

  const resolvedSideView = resolveActiveSideView(activeSideView, []);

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
          {
            id: "minimize",
            label: t("window.minimize"),
            run: () => void minimizeCurrentWindow().catch(() => undefined),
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
            run: () => void closeCurrentWindow().catch(() => undefined),
          },
        ],
      });
    },
    [maximized, t, toggleMaximize],
  );

  // A press outside the menu bar closes its menu; Escape closes it too.
  useEffect(() => {
    if (openMenu === null) return;
    const onPointerDown = (event: PointerEvent) => {
      if (event.target instanceof Element && event.target.closest(".topbar-menu")) return;
      setOpenMenu(null);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpenMenu(null);
    };
    window.addEventListener("pointerdown", onPointerDown);
    window.addEventListener("keydown", onKeyDown);
    return () => {
      window.removeEventListener("pointerdown", onPointerDown);
      window.removeEventListener("keydown", onKeyDown);
    };
  }, [openMenu]);

  const startWindowDrag = useCallback((event: ReactMouseEvent) => {
    if (event.button !== 0) return;
    void startCurrentWindowDrag().catch(() => undefined);
  }, []);

  return (
    <AppShellView
      layout={layout}
      status={status}
      openMenu={openMenu}
      setOpenMenu={setOpenMenu}
      menuActions={menuActions}
      navigation={navigation}
      maximized={maximized}
      activeSideView={resolvedSideView}
      bottomPanelKey={bottomPanelKey}
      zoomIndicator={zoom}
      contextMenu={contextMenu}
      closeContextMenu={() => setContextMenu(null)}
      pathNameRequest={pathName.pathNameRequest}
      settlePathName={pathName.settlePathName}
      workspaceSwitching={workspaceSwitch.workspaceSwitching}
      workbenchRef={workbenchRef}
      centerRef={centerRef}
      onStartResize={startResize}
      onToggleFileTree={toggleFileTreePanel}
      onToggleTerminal={toggleTerminalPanel}
      onToggleAgentPane={toggleAgentPane}
      onSelectSideView={selectSideView}
      onChromeContextMenu={openChromeContextMenu}
      onStartWindowDrag={startWindowDrag}
      onMinimize={() => void minimizeCurrentWindow().catch(() => undefined)}
      onToggleMaximize={() => void toggleMaximize()}
      onClose={() => void closeCurrentWindow().catch(() => undefined)}
    />
  );
}

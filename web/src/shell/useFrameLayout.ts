// The frame's layout: the stored pane sizes and modes, the animated switches
// between modes, the pane toggles, the side view, the resizers and the editor
// zoom.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import {
  type AppLayoutState,
  nextWorkbenchFileTreeToggleState,
  readInitialAppLayoutState,
  sameAppLayoutState,
  saveAppLayoutState,
  type SideViewId,
  workbenchPanelModeHidesEditor,
} from "../workbench/layout/model/layout-model";
import { useEditorWheelZoom } from "./useEditorWheelZoom";
import { usePaneResize } from "./usePaneResize";
import { createWorkbenchTransitionRunner, type WorkbenchTransitionKind } from "./workbenchTransition";

export function useFrameLayout(closeChrome: () => void) {
  const [layout, setLayoutState] = useState<AppLayoutState>(readInitialAppLayoutState);
  const [activeSideView, setActiveSideView] = useState<SideViewId>("explorer");
  const workbenchRef = useRef<HTMLElement | null>(null);
  const centerRef = useRef<HTMLElement | null>(null);
  const savedLayout = useRef(layout);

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

  const { startResize } = usePaneResize(layout, setLayout, workbenchRef, centerRef);
  const setZoom = useCallback(
    (update: (previous: number) => number) =>
      setLayout((previous) => ({ ...previous, editorZoomPercent: update(previous.editorZoomPercent) })),
    [setLayout],
  );
  const zoomIndicator = useEditorWheelZoom(layout.editorZoomPercent, setZoom, workbenchRef);

  const runTransition = useMemo(
    () => createWorkbenchTransitionRunner(typeof document === "undefined" ? null : document),
    [],
  );
  const runPanelTransition = useCallback(
    (kind: WorkbenchTransitionKind, change: (previous: AppLayoutState) => AppLayoutState) => {
      runTransition(kind, () => flushSync(() => setLayout(change)));
    },
    [runTransition, setLayout],
  );

  const revealEditor = () => {
    if (workbenchPanelModeHidesEditor(layout.workbenchPanelMode)) {
      runPanelTransition("restore", (previous) => ({ ...previous, workbenchPanelMode: "editor" }));
    }
  };

  const toggleFileTree = useCallback(() => {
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
      runPanelTransition("restore", (previous) => ({
        ...previous,
        workbenchPanelMode: "editor",
        agentPaneOpen: false,
      }));
    } else {
      setLayout((previous) => ({ ...previous, agentPaneOpen: !previous.agentPaneOpen }));
    }
  }, [layout.workbenchPanelMode, runPanelTransition, setLayout]);

  // Choosing the shown view again closes the side pane; another view opens it.
  const selectSideView = useCallback(
    (view: SideViewId) => {
      closeChrome();
      if (view === activeSideView && layout.fileTreeOpen) {
        toggleFileTree();
        return;
      }
      setActiveSideView(view);
      setLayout((previous) => ({
        ...previous,
        fileTreeOpen: true,
        workbenchPanelMode: previous.workbenchPanelMode === "agent-only" ? "side-panels" : previous.workbenchPanelMode,
      }));
    },
    [activeSideView, closeChrome, layout.fileTreeOpen, setLayout, toggleFileTree],
  );

  const attachWorkbench = useCallback((element: HTMLElement | null) => {
    workbenchRef.current = element;
  }, []);
  const attachCenter = useCallback((element: HTMLElement | null) => {
    centerRef.current = element;
  }, []);

  return {
    layout,
    setLayout,
    runPanelTransition,
    startResize,
    zoomIndicator,
    revealEditor,
    toggleFileTree,
    toggleAgentPane,
    activeSideView,
    selectSideView,
    attachWorkbench,
    attachCenter,
  };
}

export type FrameLayout = ReturnType<typeof useFrameLayout>;

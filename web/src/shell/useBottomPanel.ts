// The bottom panel: opening it with a fresh terminal, closing it, switching
// the panel modes from its toggle, and the build output that opens it.
import { useCallback, useState } from "react";
import { i18nMessage, type StatusMessage } from "../shared/i18n/model/translate";
import { useBuildOutputPanel } from "../workbench/build-output/useBuildOutputPanel";
import { type AppLayoutState, workbenchPanelModeHidesEditor } from "../workbench/layout/model/layout-model";
import type { FrameLayout } from "./useFrameLayout";

export function useBottomPanel(
  frame: Pick<FrameLayout, "layout" | "setLayout" | "runPanelTransition">,
  workspacePath: string | null,
  closeMenus: () => void,
  setStatus: (status: StatusMessage) => void,
) {
  const { layout, setLayout, runPanelTransition } = frame;
  const [bottomPanelKey, setBottomPanelKey] = useState(0);

  const closeTerminalPanel = useCallback(() => {
    setLayout((previous) => ({ ...previous, workbenchPanelMode: "editor" }));
    setStatus(i18nMessage("status.terminalClosed"));
  }, [setLayout, setStatus]);

  // A build that starts shows its output in the bottom panel, bringing a hidden editor back.
  const buildOutput = useBuildOutputPanel({
    workspacePath,
    showBottomPanel: () => {
      const show = (previous: AppLayoutState): AppLayoutState => ({ ...previous, workbenchPanelMode: "editor-terminal" });
      if (workbenchPanelModeHidesEditor(layout.workbenchPanelMode)) {
        runPanelTransition("restore", (previous) => ({ ...show(previous), fileTreeOpen: true, agentPaneOpen: true }));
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
      runPanelTransition("restore", (previous) => ({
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
  }, [closeMenus, layout.workbenchPanelMode, runPanelTransition, setLayout, setStatus, showTerminalPanelView]);

  const toggleTerminalPanel = useCallback(() => {
    const mode = layout.workbenchPanelMode;
    if (mode === "editor") {
      openTerminalPanel();
    } else if (mode === "editor-terminal") {
      runPanelTransition("attach", (previous) => ({
        ...previous,
        workbenchPanelMode: "side-panels",
        fileTreeOpen: true,
        agentPaneOpen: true,
      }));
      setStatus(i18nMessage("status.sidePanelsMode"));
    } else {
      runPanelTransition("restore", (previous) => ({
        ...previous,
        workbenchPanelMode: "editor",
        fileTreeOpen: true,
        agentPaneOpen: true,
      }));
      setStatus(i18nMessage("status.editorPaneRestored"));
    }
  }, [layout.workbenchPanelMode, openTerminalPanel, runPanelTransition, setStatus]);

  return { buildOutput, bottomPanelKey, openTerminalPanel, closeTerminalPanel, toggleTerminalPanel };
}

import { useCallback, useEffect, useRef, useState } from "react";
import { applyBuildOutputEvent, type BottomPanelView, type BuildOutputEvent, type BuildOutputRun } from "./model/build-output-model";

export type BuildOutputPanelHooks = {
  workspacePath: string | null;
  /** Shows the bottom panel (bringing back a hidden editor) for a build that starts. */
  showBottomPanel: () => void;
  /** The build output was shown when the workspace changed: leave the terminal mode for the editor. */
  leaveTerminalMode: () => void;
};

export type BuildOutputPanel = {
  run: BuildOutputRun | null;
  view: BottomPanelView;
  publishBuildOutput: (event: BuildOutputEvent) => void;
  clearBuildOutput: () => void;
  setBottomPanelView: (view: BottomPanelView) => void;
  showTerminalPanelView: () => void;
};

/** The shell's build output state and the bottom panel's current view. */
export function useBuildOutputPanel(hooks: BuildOutputPanelHooks): BuildOutputPanel {
  const [run, setRun] = useState<BuildOutputRun | null>(null);
  const [view, setView] = useState<BottomPanelView>("terminal");
  const latest = useRef({ hooks, view });
  useEffect(() => {
    latest.current = { hooks, view };
  });

  const publishBuildOutput = useCallback((event: BuildOutputEvent) => {
    setRun((previous) => applyBuildOutputEvent(previous, event));
    if (event.type === "start") {
      setView("build-output");
      latest.current.hooks.showBottomPanel();
    }
  }, []);

  const clearBuildOutput = useCallback(() => setRun(null), []);
  const showTerminalPanelView = useCallback(() => setView("terminal"), []);

  // A new workspace has no build output; a shown output view returns to terminals.
  const seenWorkspace = useRef(hooks.workspacePath);
  useEffect(() => {
    if (seenWorkspace.current === hooks.workspacePath) return;
    seenWorkspace.current = hooks.workspacePath;
    setRun(null);
    if (latest.current.view === "build-output") {
      setView("terminal");
      latest.current.hooks.leaveTerminalMode();
    }
  }, [hooks.workspacePath]);

  return { run, view, publishBuildOutput, clearBuildOutput, setBottomPanelView: setView, showTerminalPanelView };
}

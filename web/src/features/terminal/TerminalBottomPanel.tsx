import { lazy, Suspense } from "react";
import { useFrameServices } from "../../workbench/frame/services";

// The terminal emulator is large and wanted only once the bottom panel opens,
// so it stays out of the first script the window runs.
const TerminalPanel = lazy(() => import("./TerminalPanel").then((module) => ({ default: module.TerminalPanel })));

/** The terminals and the build output in the bottom panel. */
export function TerminalBottomPanel() {
  const { workspace, buildOutput, frame, setStatus } = useFrameServices();
  return (
    <Suspense fallback={null}>
      <TerminalPanel workspacePath={workspace.state.workspacePath} buildOutput={buildOutput} onClose={frame.closeTerminalPanel} onStatus={setStatus} />
    </Suspense>
  );
}

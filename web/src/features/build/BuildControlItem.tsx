import { useFrameServices } from "../../workbench/frame/services";
import type { SideViewId } from "../../workbench/layout/model/layout-model";
import { useSideViewState } from "../../workbench/frame/sideView";
import { UnifiedBuildControl } from "./UnifiedBuildControl";

/** The build control of the activity bar over the installed plugins' build adapters. */
export function BuildControlItem() {
  const { frame, plugins, workspace, buildOutput, setStatus } = useFrameServices();
  const { activeSideView, select } = useSideViewState();
  return (
    <UnifiedBuildControl
      activeViewId={frame.layout.fileTreeOpen ? activeSideView : null}
      plugins={plugins?.installed ?? []}
      workspacePath={workspace.state.workspacePath}
      onBuildOutput={buildOutput.publishBuildOutput}
      onSelectView={(viewId) => select(viewId as SideViewId)}
      onStatus={setStatus}
    />
  );
}

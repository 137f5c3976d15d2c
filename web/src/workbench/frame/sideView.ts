// Which panes the layout shows and which side view is active, as the frame
// and the features' activity bar buttons read them.
import { type AppLayoutState, resolveActiveSideView, type SideViewId, workbenchPanelModeHidesEditor } from "../layout/model/layout-model";
import { useFrameServices } from "./services";

/** Which panes the layout shows. */
export function panesShown(layout: AppLayoutState) {
  const mode = layout.workbenchPanelMode;
  const hidesEditor = workbenchPanelModeHidesEditor(mode);
  return { mode, hidesEditor, sideOpen: layout.fileTreeOpen && mode !== "agent-only", agentOpen: hidesEditor || layout.agentPaneOpen };
}

/** The active side view, resolved against the plugins' containers, and whether the side pane is open. */
export function useSideViewState(): { activeSideView: SideViewId; sideOpen: boolean; select: (view: SideViewId) => void } {
  const { frame, plugins } = useFrameServices();
  return {
    activeSideView: resolveActiveSideView(frame.activeSideView, plugins?.activityEntries ?? []),
    sideOpen: panesShown(frame.layout).sideOpen,
    select: frame.selectSideView,
  };
}

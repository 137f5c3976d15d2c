// The explorer's contributions: its file actions for the frame, and the side
// view it shows for the explorer and for any view no other side view owns.
import { registerSideView, registerWorkbenchProvider } from "../../workbench/frame/registry";
import { ExplorerActivity, ExplorerProvider, ExplorerView } from "./ExplorerParts";

registerWorkbenchProvider(ExplorerProvider);
registerSideView({ id: "explorer", order: 0, Activity: ExplorerActivity, View: ExplorerView });

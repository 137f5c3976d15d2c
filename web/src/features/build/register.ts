// The build integrations' contributions: the build control in the activity
// bar, and the panels of the plugin containers whose view a build adapter
// names.
import { registerActivityItem, registerBuildPanel } from "../../workbench/frame/registry";
import { BuildControlItem } from "./BuildControlItem";
import { renderBuildPanel } from "./BuildPanelHost";

registerActivityItem({ id: "build", order: 0, Part: BuildControlItem });
registerBuildPanel(renderBuildPanel);

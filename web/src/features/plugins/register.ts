// The plugins' contributions: their state for the frame, the plugin manager
// and the plugins' containers as side views with their activity bar buttons,
// and the plugin editor tabs, which show their configuration form in the
// editor pane.
import { registerSideView, registerWorkbenchProvider } from "../../workbench/frame/registry";
import { registerEditorPaneView } from "../../workbench/panes/registry";
import { PluginEditorPane } from "./PluginEditorPane";
import { ownsPluginView, PluginActivity, PluginSideView, PluginsProvider } from "./PluginSideViews";

registerEditorPaneView("plugin", PluginEditorPane);
registerWorkbenchProvider(PluginsProvider);
registerSideView({ id: "plugins", order: 10, Activity: PluginActivity, owns: ownsPluginView, View: PluginSideView });

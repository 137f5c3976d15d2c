// Plugin editor tabs show their configuration form in the editor pane.
import { registerEditorPaneView } from "../../workbench/panes/registry";
import { PluginEditorPane } from "./PluginEditorPane";

registerEditorPaneView("plugin", PluginEditorPane);

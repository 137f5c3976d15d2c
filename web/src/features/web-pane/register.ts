// Web tabs show the page in a frame in the editor pane.
import { registerEditorPaneView } from "../../workbench/panes/registry";
import { WebPane } from "./WebPane";

registerEditorPaneView("web", WebPane);

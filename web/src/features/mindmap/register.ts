// Mind map tabs show the mind map editor in the editor pane.
import { registerEditorPaneView } from "../../workbench/panes/registry";
import { MindMapPane } from "./MindMapPane";

registerEditorPaneView("mindmap", MindMapPane);

// Registers the text engines' view for text and diff tabs, the focused
// editor's selection for the workspace search shortcut, and the grammar
// highlighter of code blocks in agent messages. The view, with the code
// editor it mounts, loads when the first text file is being opened (while
// the file is read) or when the first text tab is shown, so that the window
// paints without the editor's script; once the script is there the view
// draws at once, without a suspended boundary's wait.
import { createElement } from "react";
import { installCodeBlockHighlighter } from "../grammar/code-blocks";
import { scriptLoader, useLoadedScript } from "../../../shared/scriptLoading";
import { registerPaneKindLoading } from "../../../workbench/documents/model/pane-loading";
import { registerEditorPaneView, type EditorPaneViewProps } from "../../../workbench/panes/registry";
import { registerFocusedSelection } from "../../../workbench/frame/registry";
import { focusedEditorSelectionText } from "./focused-editor";

const editorScript = scriptLoader(() => import("./TextEditorPane"));

function TextEditorPaneView(props: EditorPaneViewProps) {
  const module = useLoadedScript(editorScript);
  return module ? createElement(module.TextEditorPane, props) : null;
}

registerEditorPaneView("file", TextEditorPaneView);
registerEditorPaneView("diff", TextEditorPaneView);
registerPaneKindLoading("file", { startLoading: () => void editorScript.load().catch(() => undefined) });
registerFocusedSelection(focusedEditorSelectionText);
installCodeBlockHighlighter();

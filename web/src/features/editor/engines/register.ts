// Registers the text engines' view for text and diff tabs, and the grammar
// highlighter of code blocks in agent messages.
import { installCodeBlockHighlighter } from "../grammar/code-blocks";
import { registerEditorPaneView } from "../panes/registry";
import { TextEditorPane } from "./TextEditorPane";

registerEditorPaneView("file", TextEditorPane);
registerEditorPaneView("diff", TextEditorPane);
installCodeBlockHighlighter();

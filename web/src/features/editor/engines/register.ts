// Registers the text engines' view for text and diff tabs, and the grammar
// highlighter of code blocks in agent messages. The view, with the code
// editor it mounts, loads when the first text tab is shown, so that the
// window paints without the editor's script.
import { createElement, lazy, Suspense } from "react";
import { installCodeBlockHighlighter } from "../grammar/code-blocks";
import { registerEditorPaneView, type EditorPaneViewProps } from "../../../workbench/panes/registry";

const LazyTextEditorPane = lazy(() => import("./TextEditorPane").then((module) => ({ default: module.TextEditorPane })));

function TextEditorPaneView(props: EditorPaneViewProps) {
  return createElement(Suspense, { fallback: null }, createElement(LazyTextEditorPane, props));
}

registerEditorPaneView("file", TextEditorPaneView);
registerEditorPaneView("diff", TextEditorPaneView);
installCodeBlockHighlighter();

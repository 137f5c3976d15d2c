// Registers the rich Markdown view for the "markdownPreview" mode. The view,
// with the editor framework it mounts, loads when the first preview is shown.
import { createElement, lazy, Suspense } from "react";
import { registerEditorPaneView, type EditorPaneViewProps } from "../../workbench/panes/registry";

const LazyMarkdownRichEditor = lazy(() => import("./MarkdownRichEditor").then((module) => ({ default: module.MarkdownRichEditor })));

function MarkdownPreviewView(props: EditorPaneViewProps) {
  return createElement(Suspense, { fallback: null }, createElement(LazyMarkdownRichEditor, props));
}

registerEditorPaneView("markdownPreview", MarkdownPreviewView);

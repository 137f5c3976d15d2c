// Registers the text engines' view for text and diff tabs, and the grammar
// highlighter of code blocks in agent messages. The view, with the code
// editor it mounts, loads when the first text file is being opened (while
// the file is read) or when the first text tab is shown, so that the window
// paints without the editor's script.
import { createElement, useEffect, useState } from "react";
import { installCodeBlockHighlighter } from "../grammar/code-blocks";
import { registerPaneKindLoading } from "../../../workbench/documents/model/pane-loading";
import { registerEditorPaneView, type EditorPaneViewProps } from "../../../workbench/panes/registry";

type TextEditorPaneModule = typeof import("./TextEditorPane");

let loading: Promise<TextEditorPaneModule> | null = null;
let loaded: TextEditorPaneModule | null = null;
function loadTextEditorPane(): Promise<TextEditorPaneModule> {
  loading ??= import("./TextEditorPane").then(
    (module) => (loaded = module),
    (error: unknown) => {
      // A failed load is tried again by the next caller.
      loading = null;
      throw error;
    },
  );
  return loading;
}

// The view draws as soon as the scripts are there, without a suspended
// boundary: React holds back what a boundary reveals for a moment (300 ms)
// after its fallback showed, which was most of the time the first text tab
// took to show. A view waits for the scripts once, then mounts its editor once.
function TextEditorPaneView(props: EditorPaneViewProps) {
  const [state, setState] = useState<{ module: TextEditorPaneModule | null; error?: unknown }>(() => ({ module: loaded }));
  useEffect(() => {
    if (state.module || state.error !== undefined) return;
    let live = true;
    loadTextEditorPane().then(
      (module) => live && setState({ module }),
      (error: unknown) => live && setState({ module: null, error }),
    );
    return () => {
      live = false;
    };
  }, [state]);
  // A failed load goes to the error boundary around the pane, as any failure of its drawing does.
  if (state.error !== undefined) throw state.error;
  return state.module ? createElement(state.module.TextEditorPane, props) : null;
}

registerEditorPaneView("file", TextEditorPaneView);
registerEditorPaneView("diff", TextEditorPaneView);
registerPaneKindLoading("file", { startLoading: () => void loadTextEditorPane().catch(() => undefined) });
installCodeBlockHighlighter();

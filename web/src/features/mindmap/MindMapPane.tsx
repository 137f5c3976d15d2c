// The mind map view of the pane registry. The editor and its drawing
// component load on first use, so the workbench starts without them.
import { lazy, Suspense } from "react";
import type { EditorPaneViewProps } from "../../workbench/panes/registry";

const MindMapEditor = lazy(() => import("./MindMapEditor").then((module) => ({ default: module.MindMapEditor })));

export function MindMapPane(props: EditorPaneViewProps) {
  return (
    <Suspense fallback={null}>
      <MindMapEditor {...props} />
    </Suspense>
  );
}

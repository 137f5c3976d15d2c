import { type CSSProperties, type PointerEvent as ReactPointerEvent, type ReactNode, useRef } from "react";
import { EditorGroupPane } from "./EditorGroupPane";
import type { EditorWorkbenchOperations } from "../../workbench/panes/operations";
import type { EditorLayoutNode } from "../../workbench/documents/model/editor-layout";
import { editorSplitResizing } from "../../workbench/panes/model/scroll-sync";
import { splitResizeWeights } from "./model/split-resize";
import "./editor.css";

export const EDITOR_SPLIT_RESIZER_SIZE_PX = 6;

function trackTemplate(sizes: readonly number[]): string {
  return sizes.map((size) => `minmax(0, ${size}fr)`).join(" var(--editor-split-resizer-size) ");
}

function SplitNode({ node, path, operations }: { node: Extract<EditorLayoutNode, { kind: "split" }>; path: number[]; operations: EditorWorkbenchOperations }) {
  const ref = useRef<HTMLDivElement>(null);
  const row = node.orientation === "row";
  const template = trackTemplate(node.sizes);
  const style: CSSProperties = row ? { gridTemplateColumns: template } : { gridTemplateRows: template };

  const startResize = (index: number, event: ReactPointerEvent<HTMLDivElement>) => {
    const container = ref.current;
    if (event.button !== 0 || !container) return;
    event.preventDefault();
    const rect = container.getBoundingClientRect();
    const length = (row ? rect.width : rect.height) - EDITOR_SPLIT_RESIZER_SIZE_PX * (node.children.length - 1);
    const start = row ? event.clientX : event.clientY;
    const initial = [...node.sizes];
    let sizes = initial;
    let frame = 0;
    editorSplitResizing.current = true;
    const apply = () => {
      frame = 0;
      const text = trackTemplate(sizes);
      if (row) container.style.gridTemplateColumns = text;
      else container.style.gridTemplateRows = text;
    };
    const onMove = (move: PointerEvent) => {
      sizes = splitResizeWeights(initial, index, (row ? move.clientX : move.clientY) - start, length);
      if (frame === 0) frame = requestAnimationFrame(apply);
    };
    const onUp = () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onUp);
      if (frame !== 0) cancelAnimationFrame(frame);
      editorSplitResizing.current = false;
      if (sizes.some((size, at) => Math.abs(size - initial[at]) >= 0.001)) operations.layout.resizeEditorSplitPane(path, sizes);
      else apply();
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onUp);
  };

  return (
    <div ref={ref} className={`editor-split editor-split-${node.orientation}`} style={style}>
      {node.children.map((child, index) => (
        <LayoutNodeView key={child.kind === "group" ? child.groupId : `split-${index}`} node={child} path={[...path, index]} operations={operations} resizer={
          index > 0 ? (
            <div
              className="editor-split-resizer"
              role="separator"
              aria-orientation={row ? "vertical" : "horizontal"}
              onPointerDown={(event) => startResize(index - 1, event)}
            />
          ) : null
        } />
      ))}
    </div>
  );
}

function LayoutNodeView({
  node,
  path,
  operations,
  resizer = null,
}: {
  node: EditorLayoutNode;
  path: number[];
  operations: EditorWorkbenchOperations;
  resizer?: ReactNode;
}) {
  const { layout } = operations.state;
  const content =
    node.kind === "split" ? (
      <SplitNode node={node} path={path} operations={operations} />
    ) : layout.groups[node.groupId] ? (
      <EditorGroupPane group={layout.groups[node.groupId]} active={layout.activeGroupId === node.groupId} operations={operations} />
    ) : null;
  return (
    <>
      {resizer}
      {content}
    </>
  );
}

/** The centre pane's editor: the layout tree of splits and groups. */
export function EditorWorkbench({ operations }: { operations: EditorWorkbenchOperations }) {
  return (
    <div className="editor-workbench" style={{ "--editor-split-resizer-size": `${EDITOR_SPLIT_RESIZER_SIZE_PX}px` } as CSSProperties}>
      <LayoutNodeView node={operations.state.layout.layout} path={[]} operations={operations} />
    </div>
  );
}

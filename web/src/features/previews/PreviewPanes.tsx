// The PDF and image previews as views of the editor pane. The PDF view hands
// its selection to the pane like a text editor, so "Add to Agent Chat" and
// Alt+L take the text selected in the page.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef } from "react";
import type { SelectionSnapshot } from "../../shared/model/references";
import type { EditorEngineHandle, EditorPaneViewProps } from "../../workbench/panes/registry";
import { PdfPreviewLoader } from "./pdf/PdfPreviewLoader";

const ImagePreview = lazy(() => import("./image/ImagePreview").then((module) => ({ default: module.ImagePreview })));

export function PdfPane({ tab, operations, onEngine }: EditorPaneViewProps) {
  const selection = useRef<SelectionSnapshot | null>(null);
  const handle = useMemo<EditorEngineHandle>(
    () => ({
      cursor: () => ({ line: selection.current?.startLine ?? 1, column: 1 }),
      selectionText: () => selection.current?.text ?? "",
      selectionSnapshot: () => selection.current,
      positionAtPoint: () => null,
      focus: () => undefined,
    }),
    [],
  );
  useEffect(() => {
    onEngine(handle);
    return () => onEngine(null);
  }, [handle, onEngine]);
  const onSelectionChange = useCallback((snapshot: SelectionSnapshot | null) => {
    selection.current = snapshot;
  }, []);
  const addSelection = useCallback((snapshot: SelectionSnapshot) => operations?.addSelectionToAgentChat(snapshot, tab), [operations, tab]);
  const copyPath = useCallback((path: string) => operations?.copyPathText(path, false), [operations]);
  return (
    <PdfPreviewLoader
      tab={tab}
      onSelectionChange={onSelectionChange}
      onAddSelectionToAgentChat={addSelection}
      openContextMenu={operations?.openContextMenu}
      copyPath={copyPath}
    />
  );
}

export function ImagePane({ tab, operations }: EditorPaneViewProps) {
  const copyPath = useCallback((path: string) => operations?.copyPathText(path, false), [operations]);
  return (
    <Suspense fallback={null}>
      <ImagePreview tab={tab} openContextMenu={operations?.openContextMenu} copyPath={copyPath} />
    </Suspense>
  );
}

const OfficePreview = lazy(() => import("./office/OfficePreview").then((module) => ({ default: module.OfficePreview })));

export function OfficePane({ tab, operations }: EditorPaneViewProps) {
  const copyPath = useCallback((path: string) => operations?.copyPathText(path, false), [operations]);
  return (
    <Suspense fallback={null}>
      <OfficePreview tab={tab} openContextMenu={operations?.openContextMenu} copyPath={copyPath} />
    </Suspense>
  );
}

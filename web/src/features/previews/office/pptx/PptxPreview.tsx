import type { ReactNode } from "react";
import type { EditorTab } from "../../../editor/tabs";
import type { ContextMenuRequest } from "../../../shell/ContextMenu";

export type PptxPreviewProps = {
  tab: EditorTab;
  fallback: ReactNode;
  openContextMenu?: (request: ContextMenuRequest) => void;
  copyPath?: (path: string) => void;
};

export function PptxPreview({ fallback }: PptxPreviewProps) {
  return <div className="pptx-preview-fallback">{fallback}</div>;
}

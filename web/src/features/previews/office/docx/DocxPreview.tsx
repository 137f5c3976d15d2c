import type { ReactNode } from "react";
import type { EditorTab } from "../../../editor/tabs";

export function DocxPreview({ fallback }: { tab: EditorTab; fallback: ReactNode }) {
  return <div className="docx-preview-fallback">{fallback}</div>;
}

// The spreadsheet preview. Until the grid lands it shows the extracted content.
import type { JSX, ReactNode } from "react";

export interface XlsxPreviewProps {
  fileId: string;
  path: string;
  modifiedTime: number | null;
  size: number | null;
  fallback: ReactNode;
}

export function XlsxPreview(props: XlsxPreviewProps): JSX.Element {
  return <>{props.fallback}</>;
}

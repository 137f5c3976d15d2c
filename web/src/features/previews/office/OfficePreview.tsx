// One Office tab: the drawn document, slides or workbook, falling back to
// the content the backend extracted when the drawing cannot be had. ".doc"
// files only have the extracted content.
import { type MouseEvent as ReactMouseEvent, useRef } from "react";
import { useI18n } from "../../../shared/i18n/I18nProvider";
import type { EditorTab } from "../../../workbench/documents/model/tabs";
import type { ContextMenuItem, ContextMenuRequest } from "../../../shared/ContextMenu";
import { copyTextToClipboard } from "../../../shared/clipboard";
import { formatFileSize } from "../../../workbench/layout/model/layout-model";
import { DocxPreview } from "./docx/DocxPreview";
import { OfficeDocumentStage } from "./OfficeDocumentStage";
import { PptxPreview } from "./pptx/PptxPreview";
import { hasSelectableContent, officeContentElement, selectionTextInside } from "./selection";
import { officeFormatOf } from "./stage-model";
import { XlsxPreview } from "./xlsx/XlsxPreview";
import "./office-preview.css";

export type OfficePreviewProps = {
  tab: EditorTab;
  openContextMenu?: (request: ContextMenuRequest) => void;
  copyPath?: (path: string) => void;
};

function FormatIcon({ format }: { format: string }) {
  if (format === "xlsx") {
    return (
      <svg className="office-preview-icon" viewBox="0 0 16 16" aria-hidden="true">
        <rect x="2" y="2" width="12" height="12" rx="1" fill="none" stroke="currentColor" />
        <path d="M2 6h12M2 10h12M6 2v12M10 2v12" stroke="currentColor" />
      </svg>
    );
  }
  if (format === "pptx") {
    return (
      <svg className="office-preview-icon" viewBox="0 0 16 16" aria-hidden="true">
        <rect x="1.5" y="3" width="13" height="9" rx="1" fill="none" stroke="currentColor" />
        <path d="M8 12v2M5 14h6" stroke="currentColor" />
      </svg>
    );
  }
  return (
    <svg className="office-preview-icon" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M3.5 1.5h6l3 3v10h-9z" fill="none" stroke="currentColor" />
      <path d="M5.5 7h5M5.5 9.5h5M5.5 12h3" stroke="currentColor" />
    </svg>
  );
}

export function OfficePreview({ tab, openContextMenu, copyPath }: OfficePreviewProps) {
  const { t } = useI18n();
  const root = useRef<HTMLDivElement>(null);
  const format = officeFormatOf(tab.officeFormat);
  const fallback = (
    <OfficeDocumentStage format={format} markdown={tab.officePreviewMarkdown ?? ""} images={tab.officePreviewImages} emptyText={t("office.preview.empty")} />
  );
  if (format === "pptx") {
    return <PptxPreview tab={tab} fallback={fallback} openContextMenu={openContextMenu} copyPath={copyPath} />;
  }

  const notes: string[] = [];
  if (tab.officePreviewTruncated) notes.push(t("office.preview.truncated"));
  if (tab.officePreviewImagesIncomplete) notes.push(t("office.preview.imagesIncomplete"));
  const note = notes.length > 0 ? notes.join(" ") : t("office.preview.note");

  const onContextMenu = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (!openContextMenu || event.defaultPrevented) return;
    // A context menu of its own (the browser's over an open menu) is left alone.
    if ((event.target as Element | null)?.closest?.(".context-menu")) return;
    event.preventDefault();
    const content = officeContentElement(root.current);
    const selected = selectionTextInside(window.getSelection(), content);
    const items: ContextMenuItem[] = [
      {
        id: "copy",
        label: t("menu.edit.copy"),
        disabled: selected === null,
        run: () => {
          if (selected !== null) void copyTextToClipboard(selected);
        },
      },
      {
        id: "selectAll",
        label: `${t("menu.edit.selectAll")}\u2003Ctrl+A`,
        disabled: !hasSelectableContent(content),
        run: () => {
          const target = officeContentElement(root.current);
          const selection = window.getSelection();
          if (!target || !selection) return;
          const range = document.createRange();
          range.selectNodeContents(target);
          selection.removeAllRanges();
          selection.addRange(range);
        },
      },
      { id: "copyPath", label: t("contextMenu.copyAbsolutePath"), dividerBefore: true, disabled: !copyPath, run: () => copyPath?.(tab.path) },
    ];
    openContextMenu({ x: event.clientX, y: event.clientY, title: tab.name, items });
  };

  let body = fallback;
  if (format === "docx") body = <DocxPreview tab={tab} fallback={fallback} />;
  else if (format === "xlsx") {
    body = <XlsxPreview fileId={tab.id} path={tab.path} modifiedTime={tab.modifiedMs ?? null} size={tab.size ?? null} fallback={fallback} />;
  }
  return (
    <div className="office-preview" ref={root} data-tab-id={tab.id} data-office-format={format} onContextMenu={onContextMenu}>
      <div className="office-preview-toolbar" role="toolbar" aria-label={t("office.preview.aria", { name: tab.name })}>
        <FormatIcon format={format} />
        <span className="office-preview-name" title={tab.path}>
          {tab.name}
        </span>
        <span className="office-preview-format">{format.toUpperCase()}</span>
        <span className="office-preview-size">{formatFileSize(tab.size)}</span>
        <span className="office-preview-note">{note}</span>
      </div>
      <div className="office-preview-body">{body}</div>
    </div>
  );
}

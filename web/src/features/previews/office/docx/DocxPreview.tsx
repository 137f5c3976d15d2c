// A Word document drawn faithfully, sanitised and zoomable. Every run of the
// loader carries a sequence number, so a run overtaken by a newer one (or by
// unmounting) drops its result. Any failure shows the extracted content.
import { type MouseEvent as ReactMouseEvent, type ReactNode, useEffect, useId, useRef, useState } from "react";
import { useI18n } from "../../../../shared/i18n/I18nProvider";
import { readDocxPreviewData } from "../../../../platform/bridge/commands";
import type { EditorTab } from "../../../../workbench/documents/model/tabs";
import { loadDocxRenderer, renderDocx } from "./render";
import { docxInternalAnchor } from "./sanitize";
import { DOCX_DEFAULT_ZOOM, docxPreviewClassName, resolveDocxWheelZoom } from "./zoom";
import "./docx-preview.css";

export type DocxPreviewProps = { tab: EditorTab; fallback: ReactNode };

/** The performance measure of each drawn document, from its bytes to its display. */
export const DOCX_RENDER_MEASURE = "brackwen-docx-render";

type Status = { key: string; kind: "ready" } | { key: string; kind: "failed"; error: string };

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export function DocxPreview({ tab, fallback }: DocxPreviewProps) {
  const { t } = useI18n();
  const className = docxPreviewClassName(useId());
  // The outcome of the last finished run; a run for another key is still loading.
  const [outcome, setOutcome] = useState<Status | null>(null);
  const [zoom, setZoom] = useState(DOCX_DEFAULT_ZOOM);
  const sequence = useRef(0);
  const contentHost = useRef<HTMLDivElement>(null);
  const styleHost = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLDivElement>(null);

  const { id, path, size, modifiedMs } = tab;
  const key = JSON.stringify([id, path, size, modifiedMs]);
  const status = outcome?.key === key ? outcome : ({ kind: "loading" } as const);
  useEffect(() => {
    const run = ++sequence.current;
    const current = () => run === sequence.current;
    contentHost.current?.replaceChildren();
    styleHost.current?.replaceChildren();
    (async () => {
      const [bytes, library] = await Promise.all([readDocxPreviewData({ path }), loadDocxRenderer()]);
      if (!current()) return;
      // The time from the bytes (and the loaded renderer) to the shown document, for the benches.
      const started = performance.now();
      const rendered = await renderDocx(library, bytes, className);
      if (!current()) return;
      const content = contentHost.current;
      const styles = styleHost.current;
      if (!content || !styles) return;
      // Styles and document change together, so no frame shows one without the other.
      styles.replaceChildren(rendered.styles);
      content.replaceChildren(rendered.content);
      performance.measure(DOCX_RENDER_MEASURE, { start: started, end: performance.now() });
      setOutcome({ key, kind: "ready" });
    })().catch((error: unknown) => {
      if (!current()) return;
      contentHost.current?.replaceChildren();
      styleHost.current?.replaceChildren();
      setOutcome({ key, kind: "failed", error: errorText(error) });
    });
    return () => {
      if (current()) sequence.current += 1;
    };
  }, [key, path, className]);

  // Ctrl+wheel zooms; the listener is not passive so that the page does not zoom too.
  useEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      const wheel = { ctrlKey: event.ctrlKey, deltaX: event.deltaX, deltaY: event.deltaY };
      if (!resolveDocxWheelZoom(DOCX_DEFAULT_ZOOM, wheel).consume) return;
      event.preventDefault();
      setZoom((zoom) => resolveDocxWheelZoom(zoom, wheel).zoom);
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, []);

  const onClick = (event: ReactMouseEvent<HTMLDivElement>) => {
    const link = (event.target as Element | null)?.closest?.("a");
    if (!link || !contentHost.current?.contains(link)) return;
    event.preventDefault();
    const anchor = docxInternalAnchor(link.getAttribute("href"));
    if (anchor === null) return;
    const target = Array.from(contentHost.current.querySelectorAll("[id]")).find((element) => element.id === anchor);
    target?.scrollIntoView({ behavior: "smooth", block: "start" });
  };

  const failed = status.kind === "failed";
  return (
    <div className="docx-preview" data-status={status.kind} data-zoom={zoom}>
      {failed && (
        <div className="office-preview-banner docx-preview-banner" role="status" title={status.error}>
          {t("docx.preview.loadFailed")} {t("docx.preview.fallback")}
        </div>
      )}
      <div className="docx-preview-styles" ref={styleHost} hidden />
      <div className="docx-preview-scroller" ref={scroller} hidden={failed}>
        {status.kind === "loading" && <div className="office-preview-loading">{t("docx.preview.loading")}</div>}
        <div
          className="docx-preview-document"
          ref={contentHost}
          hidden={status.kind !== "ready"}
          style={{ zoom: zoom / 100 }}
          onClick={onClick}
        />
      </div>
      {failed && <div className="docx-preview-fallback">{fallback}</div>}
    </div>
  );
}

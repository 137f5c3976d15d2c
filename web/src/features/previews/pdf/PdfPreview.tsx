// A PDF file drawn one page at a time with the PDF library: an outline of the
// document's bookmarks, page navigation, zoom and rotation, a selectable text
// layer whose selection goes to the agent like a text editor's, and a context
// menu that copies the selection or the page as a picture.
import { type MouseEvent as ReactMouseEvent, useCallback, useEffect, useRef, useState } from "react";
import type { PDFDocumentProxy, RenderTask, TextLayer } from "pdfjs-dist";
import { useI18n } from "../../../shared/i18n/I18nProvider";
import { writeClipboardImage } from "../../../platform/bridge/clipboard-image";
import type { SelectionSnapshot } from "../../../shared/model/references";
import type { EditorTab } from "../../../workbench/documents/model/tabs";
import type { ContextMenuItem, ContextMenuRequest } from "../../../shared/ContextMenu";
import { copyTextToClipboard } from "../../../shared/clipboard";
import { formatFileSize } from "../../../workbench/layout/model/layout-model";
import { PdfJsRuntimeNotice } from "../runtime-notice";
import { supportsPdfJsRuntime } from "../model/runtime";
import { createWheelPageTurner } from "../model/wheel";
import { clampPdfPage, resolveDestinationPageNumber } from "./model/destinations";
import { loadPdfJs, openPdfDocument } from "./library";
import { PdfOutlineList, type PdfOutlineItem } from "./PdfOutlineList";
import {
  clampPdfScale,
  formatPdfScale,
  INITIAL_PDF_SCALE,
  MAX_PDF_SCALE,
  MIN_PDF_SCALE,
  PDF_SCALE_STEP,
  pdfWheelScale,
  rotateClockwise,
} from "./model/scale";
import { pdfSelectionSnapshot, selectionTextWithin } from "./model/selection";
import "../previews.css";
import "./pdf-preview.css";

export type PdfPreviewProps = {
  tab: EditorTab;
  onSelectionChange: (snapshot: SelectionSnapshot | null) => void;
  onAddSelectionToAgentChat: (snapshot: SelectionSnapshot) => void;
  /** The shell's context menu; without it the preview has none. */
  openContextMenu?: (request: ContextMenuRequest) => void;
  copyPath?: (path: string) => void;
};

/** What one load of a document shows. */
type LoadState = {
  key: string;
  page: number;
  pageCount: number;
  document: PDFDocumentProxy | null;
  outline: PdfOutlineItem[];
  outlineOpen: boolean;
  expanded: ReadonlySet<string>;
  loading: boolean;
  error: string | null;
  unsupported: boolean;
};

const freshLoad = (key: string): LoadState => ({
  key,
  page: 1,
  pageCount: 0,
  document: null,
  outline: [],
  outlineOpen: false,
  expanded: new Set(),
  loading: true,
  error: null,
  unsupported: !supportsPdfJsRuntime(),
});

const errorText = (error: unknown): string => (error instanceof Error ? error.message : typeof error === "string" ? error : "");

/** Not over an open context menu or a form field. */
function ownsContextMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return true;
  return !target.closest(".context-menu, input, textarea, select, [contenteditable='true']");
}

export function PdfPreview({ tab, onSelectionChange, onAddSelectionToAgentChat, openContextMenu, copyPath }: PdfPreviewProps) {
  const { t } = useI18n();
  const data = tab.pdfDataBase64 ?? "";
  const loadKey = `${tab.id}\u0000${data.length}\u0000${data.slice(0, 64)}\u0000${data.slice(-64)}`;
  const [load, setLoad] = useState<LoadState>(() => freshLoad(loadKey));
  // The scale and the rotation outlive a document: another PDF in this pane keeps them.
  const [scale, setScale] = useState(INITIAL_PDF_SCALE);
  const [rotation, setRotation] = useState(0);
  // The outcome of drawing, kept with the drawing it belongs to.
  const [drawState, setDrawState] = useState<{ key: string; drawn: boolean; error: string | null }>({ key: "", drawn: false, error: null });
  const [pageField, setPageField] = useState("1");
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const textLayerRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);

  // A new tab or new data starts a new load from page 1.
  let current = load;
  if (load.key !== loadKey) {
    current = freshLoad(loadKey);
    setLoad(current);
  }
  const { page, pageCount, document: pdf, outline, outlineOpen, expanded, loading, error, unsupported } = current;
  const drawKey = `${current.key}\u0000${page}\u0000${scale}\u0000${rotation}`;
  const drawn = drawState.key === drawKey && drawState.drawn;
  const drawError = drawState.key === drawKey ? drawState.error : null;
  const [shownPage, setShownPage] = useState(page);
  if (shownPage !== page) {
    setShownPage(page);
    setPageField(String(page));
  }

  useEffect(() => {
    if (!supportsPdfJsRuntime()) return;
    let cancelled = false;
    let task: { destroy(): Promise<void> } | null = null;
    const update = (change: Partial<LoadState>) => {
      if (!cancelled) setLoad((state) => (state.key === loadKey ? { ...state, ...change } : state));
    };
    (async () => {
      const loadingTask = await openPdfDocument(data);
      if (cancelled) {
        void loadingTask.destroy();
        return;
      }
      task = loadingTask;
      const document = await loadingTask.promise;
      if (cancelled) return;
      // Asked for now, the first page is on its way while the preview renders again.
      document.getPage(1).catch(() => undefined);
      update({ document, pageCount: document.numPages, page: 1, loading: false });
      const items = await document.getOutline().catch(() => null);
      update({ outline: (items ?? []) as PdfOutlineItem[] });
    })().catch((reason: unknown) => update({ loading: false, error: errorText(reason) || t("pdf.loadFailed") }));
    return () => {
      cancelled = true;
      void task?.destroy();
    };
    // The load follows the tab and its data; the texts are read when it fails.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loadKey]);

  // The selection handed on, and "none" whenever the page is redrawn or the preview leaves.
  const reportSelection = onSelectionChange;
  useEffect(() => () => onSelectionChange(null), [onSelectionChange]);

  const pageRef = useRef(page);
  useEffect(() => {
    pageRef.current = page;
  }, [page]);
  const takeSnapshot = useCallback((): SelectionSnapshot | null => {
    const text = selectionTextWithin(window.getSelection(), textLayerRef.current);
    return text === null ? null : pdfSelectionSnapshot(tab.path, text, pageRef.current);
  }, [tab.path]);

  useEffect(() => {
    const onChange = () => reportSelection(takeSnapshot());
    document.addEventListener("selectionchange", onChange);
    return () => document.removeEventListener("selectionchange", onChange);
  }, [reportSelection, takeSnapshot]);

  // Drawing the current page and its text layer; a newer drawing cancels the older one.
  useEffect(() => {
    if (!pdf) return;
    let cancelled = false;
    let renderTask: RenderTask | null = null;
    let textLayer: TextLayer | null = null;
    textLayerRef.current?.replaceChildren();
    reportSelection(null);
    (async () => {
      const [pdfjs, pdfPage] = await Promise.all([loadPdfJs(), pdf.getPage(page)]);
      const canvas = canvasRef.current;
      const stage = stageRef.current;
      const layer = textLayerRef.current;
      if (cancelled || !canvas || !stage || !layer) return;
      const viewport = pdfPage.getViewport({ scale, rotation });
      const width = Math.floor(viewport.width);
      const height = Math.floor(viewport.height);
      stage.style.width = `${width}px`;
      stage.style.height = `${height}px`;
      stage.style.setProperty("--scale-factor", String(viewport.scale));
      stage.style.setProperty("--total-scale-factor", String(viewport.scale));
      const ratio = window.devicePixelRatio || 1;
      canvas.width = Math.floor(viewport.width * ratio);
      canvas.height = Math.floor(viewport.height * ratio);
      canvas.style.width = `${width}px`;
      canvas.style.height = `${height}px`;
      const context = canvas.getContext("2d");
      if (!context) throw new Error("Canvas 2D context is unavailable");
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.clearRect(0, 0, canvas.width, canvas.height);
      renderTask = pdfPage.render({ canvas: null, canvasContext: context, viewport, transform: [ratio, 0, 0, ratio, 0, 0] });
      await renderTask.promise;
      if (cancelled) return;
      setDrawState({ key: drawKey, drawn: true, error: null });
      textLayer = new pdfjs.TextLayer({ textContentSource: pdfPage.streamTextContent(), container: layer, viewport });
      await textLayer.render();
    })().catch((reason: unknown) => {
      if (cancelled || (reason instanceof Error && reason.name === "RenderingCancelledException")) return;
      setDrawState({ key: drawKey, drawn: false, error: errorText(reason) || t("pdf.loadFailed") });
    });
    return () => {
      cancelled = true;
      renderTask?.cancel();
      textLayer?.cancel();
    };
    // The key names the page, scale and rotation; the texts are read only when drawing fails.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pdf, drawKey, reportSelection]);

  const setPage = useCallback(
    (value: number) => setLoad((state) => (state.key === loadKey ? { ...state, page: clampPdfPage(value, state.page, state.pageCount) } : state)),
    [loadKey],
  );
  const zoomBy = (step: number) => setScale((value) => clampPdfScale(value + step));
  const rotate = () => setRotation(rotateClockwise);
  const toggleOutline = () => setLoad((state) => ({ ...state, outlineOpen: !state.outlineOpen }));
  const toggleItem = (path: string) =>
    setLoad((state) => {
      const next = new Set(state.expanded);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return { ...state, expanded: next };
    });
  const jump = (item: PdfOutlineItem) => {
    if (!pdf) return;
    void resolveDestinationPageNumber(pdf, item.dest, pdf.numPages).then((target) => {
      if (target !== null) setPage(target);
    });
  };

  // The wheel zooms with Ctrl and otherwise turns pages; the listener is not
  // passive, so that it can keep the pane from scrolling.
  const wheelState = useRef({ ready: false });
  const wheelReady = !!pdf && !error && pageCount > 0;
  useEffect(() => {
    wheelState.current.ready = wheelReady;
  }, [wheelReady]);
  useEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    const turn = createWheelPageTurner();
    const onWheel = (event: WheelEvent) => {
      if (event.ctrlKey) {
        event.preventDefault();
        setScale((value) => pdfWheelScale(value, event.deltaX, event.deltaY));
        return;
      }
      if (event.shiftKey || !wheelState.current.ready) return;
      const outcome = turn(event.deltaX, event.deltaY);
      if (!outcome.consume) return;
      event.preventDefault();
      if (outcome.step !== 0) setPage(pageRef.current + outcome.step);
    };
    area.addEventListener("wheel", onWheel, { passive: false });
    return () => area.removeEventListener("wheel", onWheel);
  }, [setPage]);

  const copyPageImage = () => {
    const canvas = canvasRef.current;
    if (!canvas || !drawn) return;
    const png = new Promise<Blob>((resolve, reject) => {
      canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("The page could not be encoded"))), "image/png");
    });
    writeClipboardImage(png).catch(() => undefined);
  };

  const onContextMenu = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (!openContextMenu || event.defaultPrevented || !ownsContextMenu(event.target)) return;
    event.preventDefault();
    const snapshot = takeSnapshot();
    reportSelection(snapshot);
    const items: ContextMenuItem[] = [
      {
        id: "copySelectedText",
        label: t("pdf.copySelectedText"),
        disabled: !snapshot,
        run: () => {
          if (snapshot) void copyTextToClipboard(snapshot.text);
        },
      },
      { id: "addSelectionToAgent", label: t("pdf.addSelectionToAgent"), disabled: !snapshot, run: () => snapshot && onAddSelectionToAgentChat(snapshot) },
      { id: "copyPageImage", label: `${t("pdf.copyPageImage")} (${t("pdf.page", { page })})`, disabled: !drawn, run: copyPageImage },
      { id: "copyPath", label: t("contextMenu.copyAbsolutePath"), dividerBefore: true, disabled: !copyPath, run: () => copyPath?.(tab.path) },
      { id: "previous", label: t("pdf.previous"), dividerBefore: true, disabled: page <= 1, run: () => setPage(page - 1) },
      { id: "next", label: t("pdf.next"), disabled: page >= pageCount, run: () => setPage(page + 1) },
      { id: "zoomOut", label: t("pdf.zoomOut"), dividerBefore: true, disabled: scale <= MIN_PDF_SCALE, run: () => zoomBy(-PDF_SCALE_STEP) },
      { id: "zoomIn", label: t("pdf.zoomIn"), disabled: scale >= MAX_PDF_SCALE, run: () => zoomBy(PDF_SCALE_STEP) },
      { id: "rotate", label: t("pdf.rotateClockwise"), disabled: !pdf, run: rotate },
      { id: "outline", label: t(outlineOpen ? "pdf.bookmarks.collapse" : "pdf.bookmarks.expand"), dividerBefore: true, run: toggleOutline },
    ];
    openContextMenu({ x: event.clientX, y: event.clientY, title: tab.name, items });
  };

  const commitPageField = () => {
    const value = Number.parseInt(pageField, 10);
    const next = clampPdfPage(Number.isNaN(value) ? Number.NaN : value, page, pageCount);
    setPage(next);
    setPageField(String(next));
  };

  return (
    <div className="pdf-preview" data-tab-id={tab.id} onContextMenu={onContextMenu}>
      <div className="pdf-preview-toolbar" role="toolbar">
        <span className="pdf-preview-name" title={tab.path}>
          {tab.name}
        </span>
        <span className="pdf-preview-size">{formatFileSize(tab.size)}</span>
        <button type="button" aria-label={t("pdf.previous")} title={t("pdf.previous")} disabled={page <= 1} onClick={() => setPage(page - 1)}>
          ‹
        </button>
        <input
          className="pdf-preview-page"
          type="number"
          aria-label={t("pdf.page", { page })}
          min={1}
          max={Math.max(1, pageCount)}
          disabled={pageCount === 0}
          value={pageField}
          onChange={(event) => setPageField(event.target.value)}
          onBlur={commitPageField}
          onKeyDown={(event) => {
            if (event.key === "Enter") commitPageField();
          }}
        />
        <span className="pdf-preview-count">{pageCount === 0 ? "0 / 0" : ` / ${pageCount}`}</span>
        <button type="button" aria-label={t("pdf.next")} title={t("pdf.next")} disabled={page >= pageCount} onClick={() => setPage(page + 1)}>
          ›
        </button>
        <button type="button" aria-label={t("pdf.zoomOut")} title={t("pdf.zoomOut")} disabled={scale <= MIN_PDF_SCALE} onClick={() => zoomBy(-PDF_SCALE_STEP)}>
          −
        </button>
        <span className="pdf-preview-scale">{formatPdfScale(scale)}</span>
        <button type="button" aria-label={t("pdf.zoomIn")} title={t("pdf.zoomIn")} disabled={scale >= MAX_PDF_SCALE} onClick={() => zoomBy(PDF_SCALE_STEP)}>
          +
        </button>
        <button type="button" aria-label={t("pdf.rotateClockwise")} title={t("pdf.rotateClockwise")} disabled={!pdf} onClick={rotate}>
          ⟳
        </button>
      </div>
      <div className="pdf-preview-body">
        {outlineOpen ? (
          <aside className="pdf-outline" aria-label={t("pdf.bookmarks.aria")}>
            <div className="pdf-outline-header">
              <strong>{t("pdf.bookmarks")}</strong>
              <button type="button" title={t("pdf.bookmarks.collapse")} onClick={toggleOutline}>
                {t("pdf.collapse")}
              </button>
            </div>
            {outline.length === 0 ? (
              <p className="pdf-outline-empty">{t("pdf.bookmarks.empty")}</p>
            ) : (
              <PdfOutlineList items={outline} expanded={expanded} onToggle={toggleItem} onJump={jump} />
            )}
          </aside>
        ) : (
          <div className="pdf-outline-rail">
            <button type="button" title={t("pdf.bookmarks.expand")} onClick={toggleOutline}>
              {t("pdf.bookmarks")}
            </button>
          </div>
        )}
        <div className="pdf-preview-area" ref={areaRef}>
          {unsupported && <PdfJsRuntimeNotice />}
          {!unsupported && (error || drawError) && (
            <div className="pdf-preview-error" role="alert">
              {error ?? drawError}
            </div>
          )}
          {!unsupported && !error && loading && <div className="pdf-preview-loading">{t("pdf.loading")}</div>}
          <div
            className="pdf-preview-stage"
            ref={stageRef}
            hidden={unsupported || !!error || !!drawError}
            data-page={page}
            data-drawn={drawn ? "true" : "false"}
          >
            <canvas ref={canvasRef} />
            <div className="textLayer" ref={textLayerRef} />
          </div>
        </div>
      </div>
    </div>
  );
}

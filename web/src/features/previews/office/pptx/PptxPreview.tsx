// A PowerPoint file as slides: one slide at a time beside a thumbnail list,
// paged by buttons, thumbnails and the mouse wheel, zoomable with Ctrl+wheel.
// Relationships that point outside the file are removed before anything is
// drawn, so the preview fetches nothing. Any failure destroys the viewer and
// shows the extracted content.
import type { PptxViewer } from "@aiden0z/pptx-renderer";
import { type MouseEvent as ReactMouseEvent, type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { useI18n } from "../../../../shared/i18n/I18nProvider";
import { readPptxPreviewData } from "../../../../platform/bridge/commands";
import type { EditorTab } from "../../../../workbench/documents/model/tabs";
import type { ContextMenuItem, ContextMenuRequest } from "../../../../shared/ContextMenu";
import { copyTextToClipboard } from "../../../../shared/clipboard";
import { formatFileSize } from "../../../../workbench/layout/model/layout-model";
import { pdfjsAssetUrl } from "../../pdf/library";
import { supportsPdfJsRuntime } from "../../model/runtime";
import { PdfJsRuntimeNotice } from "../../runtime-notice";
import { createWheelPageTurner } from "../../model/wheel";
import { selectionTextInside } from "../selection";
import {
  clampPptxSlideIndex,
  clampPptxZoom,
  PPTX_ARCHIVE_OVERRIDES,
  PPTX_DEFAULT_ZOOM,
  PPTX_MAX_ZOOM,
  PPTX_MIN_ZOOM,
  PPTX_NO_SLIDES,
  PPTX_ZOOM_STEP,
  pptxSlideWidth,
  pptxWheelZoom,
  removeExternalRelationships,
} from "./model";
import { PptxThumbnail } from "./PptxThumbnail";
import "./pptx-preview.css";

export type PptxPreviewProps = {
  tab: EditorTab;
  fallback: ReactNode;
  openContextMenu?: (request: ContextMenuRequest) => void;
  copyPath?: (path: string) => void;
};

type Loaded = { key: string; viewer: PptxViewer; count: number; width: number; height: number };
type Failure = { key: string; error: string };

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

function destroyQuietly(viewer: PptxViewer | null) {
  try {
    viewer?.destroy();
  } catch {
    // A viewer that fails to tear down has nothing left to show.
  }
}

/** Opens the bytes in a new viewer inside `host`, drawing slide 0. */
async function openPresentation(bytes: ArrayBuffer, host: HTMLElement, onSlideChange: (index: number) => void): Promise<PptxViewer> {
  const renderer = await import("@aiden0z/pptx-renderer");
  const files = await renderer.parseZipLazyMedia(bytes, { ...renderer.RECOMMENDED_ZIP_LIMITS, ...PPTX_ARCHIVE_OVERRIDES });
  const presentation = renderer.buildPresentation(files, { lazySlides: true });
  removeExternalRelationships(presentation);
  if (presentation.slides.length === 0) throw new Error(PPTX_NO_SLIDES);
  const viewer = new renderer.PptxViewer(host, {
    fitMode: "contain",
    zoomPercent: PPTX_DEFAULT_ZOOM,
    lazySlides: true,
    lazyMedia: true,
    pdfjs: { moduleUrl: pdfjsAssetUrl("build/pdf.min.mjs"), workerUrl: pdfjsAssetUrl("build/pdf.worker.min.mjs") },
    onSlideChange,
  });
  try {
    viewer.load(presentation);
    await viewer.renderSlide(0);
  } catch (error) {
    viewer.destroy();
    throw error;
  }
  return viewer;
}

export function PptxPreview(props: PptxPreviewProps) {
  if (!supportsPdfJsRuntime()) {
    return (
      <div className="pptx-preview pptx-preview-unsupported">
        <PdfJsRuntimeNotice />
        <div className="pptx-preview-fallback">{props.fallback}</div>
      </div>
    );
  }
  return <PptxSlides {...props} />;
}

function PptxSlides({ tab, fallback, openContextMenu, copyPath }: PptxPreviewProps) {
  const { t } = useI18n();
  const key = JSON.stringify([tab.id, tab.path]);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [slide, setSlide] = useState({ key, index: 0 });
  const [zoom, setZoom] = useState({ key, value: PPTX_DEFAULT_ZOOM });
  const [thumbnailsOpen, setThumbnailsOpen] = useState(true);
  const [area, setArea] = useState({ width: 0, height: 0 });
  const host = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  const toggled = useRef(false);
  const root = useRef<HTMLDivElement>(null);

  const viewer = loaded?.key === key ? loaded.viewer : null;
  const failed = failure?.key === key ? failure : null;
  const count = viewer ? (loaded?.count ?? 0) : 0;
  const index = slide.key === key ? slide.index : 0;
  const zoomValue = zoom.key === key ? zoom.value : PPTX_DEFAULT_ZOOM;
  const loading = !viewer && !failed;
  const ready = viewer !== null && !failed;

  // The viewer lives as long as its tab's id and path; a later failure destroys it.
  const fail = useCallback(
    (error: unknown) => {
      destroyQuietly(viewer);
      setLoaded(null);
      setFailure({ key, error: errorText(error) });
    },
    [key, viewer],
  );

  useEffect(() => {
    const element = host.current;
    if (!element) return;
    let live = true;
    let created: PptxViewer | null = null;
    (async () => {
      const bytes = await readPptxPreviewData({ path: JSON.parse(key)[1] as string });
      if (!live) return;
      const opened = await openPresentation(bytes, element, (next) => {
        if (live) setSlide({ key, index: clampPptxSlideIndex(next, opened.slideCount) });
      });
      if (!live) {
        opened.destroy();
        return;
      }
      created = opened;
      setLoaded({ key, viewer: opened, count: opened.slideCount, width: opened.slideWidth || 16, height: opened.slideHeight || 9 });
    })().catch((error: unknown) => {
      if (live) setFailure({ key, error: errorText(error) });
    });
    return () => {
      live = false;
      destroyQuietly(created);
      element.replaceChildren();
    };
  }, [key]);

  useEffect(() => {
    const element = areaRef.current;
    if (!element) return;
    const observer = new ResizeObserver(([entry]) => {
      const { width, height } = entry.contentRect;
      setArea((previous) => (previous.width === width && previous.height === height ? previous : { width, height }));
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const goTo = useCallback(
    (target: number) => {
      if (!viewer || failed) return;
      const next = clampPptxSlideIndex(target, count);
      setSlide({ key, index: next });
      viewer.goToSlide(next).catch(fail);
    },
    [viewer, failed, count, key, fail],
  );
  const zoomTo = useCallback(
    (target: number) => {
      if (!viewer || failed) return;
      const next = clampPptxZoom(target);
      setZoom({ key, value: next });
      viewer.setZoom(next).catch(fail);
    },
    [viewer, failed, key, fail],
  );

  // Wheel over the slide: Ctrl zooms, a plain vertical flick turns one slide.
  const wheelState = useRef({ index, zoomValue, count, ready, goTo, zoomTo });
  useEffect(() => {
    wheelState.current = { index, zoomValue, count, ready, goTo, zoomTo };
  });
  useEffect(() => {
    const element = areaRef.current;
    if (!element) return;
    const turner = createWheelPageTurner();
    const onWheel = (event: WheelEvent) => {
      const state = wheelState.current;
      if (event.ctrlKey) {
        if (!state.ready) return;
        event.preventDefault();
        const next = pptxWheelZoom(state.zoomValue, event.deltaX, event.deltaY);
        if (next !== state.zoomValue) state.zoomTo(next);
        return;
      }
      if (event.shiftKey || !state.ready || state.count < 1) return;
      const turn = turner(event.deltaX, event.deltaY);
      if (!turn.consume) return;
      event.preventDefault();
      if (turn.step !== 0) state.goTo(state.index + turn.step);
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, []);

  useEffect(() => {
    if (!toggled.current) return;
    toggled.current = false;
    toggle.current?.focus();
  }, [thumbnailsOpen]);

  const slideWidth = pptxSlideWidth(area.width, area.height, loaded?.width ?? 16, loaded?.height ?? 9);
  const ratio = loaded && loaded.width > 0 && loaded.height > 0 ? loaded.width / loaded.height : 16 / 9;

  const canPrevious = ready && index > 0;
  const canNext = ready && index < count - 1;
  const canZoomOut = ready && zoomValue > PPTX_MIN_ZOOM;
  const canZoomIn = ready && zoomValue < PPTX_MAX_ZOOM;
  const canReset = ready && zoomValue !== PPTX_DEFAULT_ZOOM;

  const onContextMenu = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (!openContextMenu || event.defaultPrevented) return;
    event.preventDefault();
    const selected = selectionTextInside(window.getSelection(), root.current);
    const items: ContextMenuItem[] = [
      {
        id: "copy",
        label: t("menu.edit.copy"),
        disabled: selected === null,
        run: () => {
          if (selected !== null) void copyTextToClipboard(selected);
        },
      },
      { id: "copyPath", label: t("contextMenu.copyAbsolutePath"), disabled: !copyPath, run: () => copyPath?.(tab.path) },
      { id: "previous", label: t("pptx.preview.previous"), dividerBefore: true, disabled: !canPrevious, run: () => goTo(index - 1) },
      { id: "next", label: t("pptx.preview.next"), disabled: !canNext, run: () => goTo(index + 1) },
      { id: "zoomOut", label: t("pptx.preview.zoomOut"), dividerBefore: true, disabled: !canZoomOut, run: () => zoomTo(zoomValue - PPTX_ZOOM_STEP) },
      { id: "zoomIn", label: t("pptx.preview.zoomIn"), disabled: !canZoomIn, run: () => zoomTo(zoomValue + PPTX_ZOOM_STEP) },
      { id: "resetZoom", label: t("pptx.preview.resetZoom"), disabled: !canReset, run: () => zoomTo(PPTX_DEFAULT_ZOOM) },
    ];
    openContextMenu({ x: event.clientX, y: event.clientY, title: tab.name, items });
  };

  const toggleThumbnails = () => {
    toggled.current = true;
    setThumbnailsOpen((open) => !open);
  };

  return (
    <div
      className="pptx-preview"
      ref={root}
      data-tab-id={tab.id}
      data-status={failed ? "failed" : loading ? "loading" : "ready"}
      data-slide={index}
      data-slide-count={count}
      data-zoom={zoomValue}
      onContextMenu={onContextMenu}
    >
      <div className="office-preview-toolbar pptx-preview-toolbar" role="toolbar" aria-label={t("office.preview.aria", { name: tab.name })}>
        <svg className="office-preview-icon" viewBox="0 0 16 16" aria-hidden="true">
          <rect x="1.5" y="3" width="13" height="9" rx="1" fill="none" stroke="currentColor" />
          <path d="M8 12v2M5 14h6" stroke="currentColor" />
        </svg>
        <span className="office-preview-name" title={tab.path}>
          {tab.name}
        </span>
        <span className="office-preview-format">PPTX</span>
        <span className="office-preview-size">{formatFileSize(tab.size)}</span>
        <span className="office-preview-note">{t("pptx.preview.note")}</span>
        <span className="pptx-preview-spacer" />
        <button type="button" className="pptx-preview-previous" title={t("pptx.preview.previous")} aria-label={t("pptx.preview.previous")} disabled={!canPrevious} onClick={() => goTo(index - 1)}>
          ‹
        </button>
        <span className="pptx-preview-position" aria-label={t("pptx.preview.page")}>
          {count > 0 ? index + 1 : 0} / {count}
        </span>
        <button type="button" className="pptx-preview-next" title={t("pptx.preview.next")} aria-label={t("pptx.preview.next")} disabled={!canNext} onClick={() => goTo(index + 1)}>
          ›
        </button>
        <button type="button" title={t("pptx.preview.zoomOut")} aria-label={t("pptx.preview.zoomOut")} disabled={!canZoomOut} onClick={() => zoomTo(zoomValue - PPTX_ZOOM_STEP)}>
          −
        </button>
        <span className="pptx-preview-zoom" aria-label={t("pptx.preview.zoomLevel")}>
          {zoomValue}%
        </span>
        <button type="button" title={t("pptx.preview.zoomIn")} aria-label={t("pptx.preview.zoomIn")} disabled={!canZoomIn} onClick={() => zoomTo(zoomValue + PPTX_ZOOM_STEP)}>
          +
        </button>
        <button type="button" title={t("pptx.preview.resetZoom")} aria-label={t("pptx.preview.resetZoom")} disabled={!canReset} onClick={() => zoomTo(PPTX_DEFAULT_ZOOM)}>
          ⟲
        </button>
      </div>
      {failed && (
        <div className="office-preview-banner pptx-preview-banner" role="status" title={failed.error}>
          {t("pptx.preview.loadFailed")} {t("pptx.preview.fallback")}
        </div>
      )}
      <div className="pptx-preview-main" hidden={failed !== null}>
        <aside className={thumbnailsOpen ? "pptx-preview-thumbnails" : "pptx-preview-thumbnails pptx-preview-thumbnails-collapsed"} aria-label={t("pptx.preview.thumbnails")}>
          <button
            type="button"
            ref={toggle}
            className="pptx-preview-thumbnails-toggle"
            aria-expanded={thumbnailsOpen}
            title={thumbnailsOpen ? t("pptx.preview.thumbnails.collapse") : t("pptx.preview.thumbnails.expand")}
            aria-label={thumbnailsOpen ? t("pptx.preview.thumbnails.collapse") : t("pptx.preview.thumbnails.expand")}
            onClick={toggleThumbnails}
          >
            {thumbnailsOpen ? "«" : "»"}
          </button>
          {thumbnailsOpen && viewer && (
            <ThumbnailList viewer={viewer} count={count} current={index} ratio={ratio} onSelect={goTo} label={(number) => t("pptx.preview.slideNumber", { index: number })} />
          )}
        </aside>
        <div className="pptx-preview-area" ref={areaRef}>
          {loading && <div className="office-preview-loading">{t("pptx.preview.loading")}</div>}
          <div className="pptx-preview-slide" ref={host} style={{ width: slideWidth }} />
        </div>
      </div>
      {failed && <div className="pptx-preview-fallback">{fallback}</div>}
    </div>
  );
}

function ThumbnailList(props: { viewer: PptxViewer; count: number; current: number; ratio: number; onSelect: (index: number) => void; label: (number: number) => string }) {
  const { current } = props;
  const list = useRef<HTMLOListElement>(null);
  const [listElement, setListElement] = useState<HTMLOListElement | null>(null);
  useEffect(() => setListElement(list.current), []);
  // The current thumbnail follows the slide.
  useEffect(() => {
    const item = list.current?.children[current] as HTMLElement | undefined;
    item?.scrollIntoView?.({ block: "nearest" });
  }, [current]);
  return (
    <ol className="pptx-preview-thumbnail-list" ref={list}>
      {Array.from({ length: props.count }, (_, index) => (
        <PptxThumbnail
          key={index}
          index={index}
          viewer={props.viewer}
          root={listElement}
          ratio={props.ratio}
          selected={index === props.current}
          label={props.label(index + 1)}
          onSelect={() => props.onSelect(index)}
        />
      ))}
    </ol>
  );
}

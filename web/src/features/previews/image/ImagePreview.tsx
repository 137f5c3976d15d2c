// An image file fitted to the pane, with zoom and pan. While automatic
// fitting is on, every change of the stage's size fits the image again; the
// user's own zooming or panning turns it off until Fit or Reset.
import { type MouseEvent as ReactMouseEvent, useCallback, useEffect, useRef, useState } from "react";
import { type ReactZoomPanPinchRef, TransformComponent, TransformWrapper } from "react-zoom-pan-pinch";
import { useI18n } from "../../../shared/i18n/I18nProvider";
import { writeClipboardImage } from "../../../platform/bridge/clipboard-image";
import type { EditorTab } from "../../../workbench/documents/model/tabs";
import type { ContextMenuItem, ContextMenuRequest } from "../../../shared/ContextMenu";
import { formatFileSize } from "../../../workbench/layout/model/layout-model";
import { base64Bytes } from "../pdf/library";
import {
  clampImageScale,
  fitImageScale,
  formatZoomPercent,
  IMAGE_WHEEL_SCALE_STEP,
  imageSourceKey,
  imageSourceUrl,
  lowestImageScale,
  MAX_IMAGE_SCALE,
  type Size,
  TOOLBAR_ZOOM_FACTOR,
  TRANSFORM_ANIMATION_MS,
} from "./model/zoom";
import "../previews.css";
import "./image-preview.css";

export type ImagePreviewProps = {
  tab: EditorTab;
  openContextMenu?: (request: ContextMenuRequest) => void;
  copyPath?: (path: string) => void;
};

/** The image as PNG: PNG data as it is, anything else drawn through a canvas. */
async function pngBlob(image: HTMLImageElement, mimeType: string, data: string): Promise<Blob> {
  if (mimeType.trim().toLowerCase() === "image/png") {
    return new Blob([base64Bytes(data)], { type: "image/png" });
  }
  const canvas = document.createElement("canvas");
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("Canvas 2D context is unavailable");
  context.drawImage(image, 0, 0);
  return new Promise((resolve, reject) => canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("PNG encoding failed"))), "image/png"));
}

export function ImagePreview({ tab, openContextMenu, copyPath }: ImagePreviewProps) {
  const { t } = useI18n();
  const source = imageSourceUrl(tab.imageMimeType, tab.imageDataBase64);
  const sourceKey = imageSourceKey(tab);
  const [stage, setStage] = useState<Size | null>(null);
  const [natural, setNatural] = useState<Size | null>(null);
  const [failed, setFailed] = useState(false);
  const [scale, setScale] = useState(1);
  const [shownKey, setShownKey] = useState(sourceKey);
  const autoFit = useRef(true);
  const transform = useRef<ReactZoomPanPinchRef | null>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const imageRef = useRef<HTMLImageElement>(null);

  // A new source starts at scale 1 with automatic fitting on.
  if (shownKey !== sourceKey) {
    setShownKey(sourceKey);
    setNatural(null);
    setFailed(false);
    setScale(1);
  }
  // The pan-and-zoom component is keyed by the source, so it starts again at scale 1.
  useEffect(() => {
    autoFit.current = true;
  }, [sourceKey]);

  useEffect(() => {
    const element = stageRef.current;
    if (!element) return;
    const observer = new ResizeObserver(([entry]) => {
      const { width, height } = entry.contentRect;
      setStage((previous) => (previous && previous.width === width && previous.height === height ? previous : { width, height }));
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const fit = failed ? null : fitImageScale(stage, natural);
  const lowest = lowestImageScale(fit);
  const ready = fit !== null && !failed;

  // Automatic fitting follows every change of the fit, without animation.
  useEffect(() => {
    if (fit === null || !autoFit.current) return;
    transform.current?.centerView(fit, 0);
  }, [fit]);

  const fitToWindow = useCallback(() => {
    if (fit === null) return;
    autoFit.current = true;
    void transform.current?.centerView(fit, TRANSFORM_ANIMATION_MS);
  }, [fit]);
  const zoomTo = (value: number) => {
    autoFit.current = false;
    void transform.current?.centerView(clampImageScale(value, fit), TRANSFORM_ANIMATION_MS);
  };
  const userMoved = () => {
    autoFit.current = false;
  };

  // A browser reports "loaded" once it has read the header and draws what
  // it can of broken data; decoding the whole file tells whether it is sound.
  const onLoad = () => {
    const image = imageRef.current;
    if (!image || image.naturalWidth === 0 || image.naturalHeight === 0) {
      setFailed(true);
      return;
    }
    setNatural({ width: image.naturalWidth, height: image.naturalHeight });
    createImageBitmap(new Blob([base64Bytes(tab.imageDataBase64 ?? "")], { type: tab.imageMimeType?.trim() ?? "" })).then(
      (bitmap) => bitmap.close(),
      () => setFailed(true),
    );
  };

  const copyImage = () => {
    const image = imageRef.current;
    if (!image || !source) return;
    writeClipboardImage(pngBlob(image, tab.imageMimeType ?? "", tab.imageDataBase64 ?? "")).catch(() => undefined);
  };

  const atLowest = scale <= lowest + 1e-9;
  const atHighest = scale >= MAX_IMAGE_SCALE - 1e-9;
  const onContextMenu = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (!openContextMenu || event.defaultPrevented) return;
    event.preventDefault();
    const items: ContextMenuItem[] = [
      { id: "copyImage", label: t("menu.edit.copy"), disabled: !source || failed, run: copyImage },
      { id: "copyPath", label: t("contextMenu.copyAbsolutePath"), disabled: !copyPath, run: () => copyPath?.(tab.path) },
      { id: "fit", label: t("image.fitToWindow"), dividerBefore: true, disabled: !ready, run: fitToWindow },
      { id: "actualSize", label: t("image.actualSize"), disabled: !ready, run: () => zoomTo(1) },
      { id: "zoomOut", label: t("image.zoomOut"), disabled: !ready || atLowest, run: () => zoomTo(scale / TOOLBAR_ZOOM_FACTOR) },
      { id: "zoomIn", label: t("image.zoomIn"), disabled: !ready || atHighest, run: () => zoomTo(scale * TOOLBAR_ZOOM_FACTOR) },
      { id: "reset", label: t("image.reset"), disabled: !ready, run: fitToWindow },
    ];
    openContextMenu({ x: event.clientX, y: event.clientY, title: tab.name, items });
  };

  return (
    <div className="image-preview" data-tab-id={tab.id} data-scale={scale} data-fit={fit ?? ""} onContextMenu={onContextMenu}>
      <div className="image-preview-toolbar" role="toolbar">
        <span className="image-preview-name" title={tab.path}>
          {tab.name}
        </span>
        <span className="image-preview-size">{formatFileSize(tab.size)}</span>
        <button type="button" disabled={!ready} onClick={fitToWindow}>
          {t("image.fitToWindow")}
        </button>
        <button type="button" disabled={!ready} onClick={() => zoomTo(1)}>
          {t("image.actualSize")}
        </button>
        <button type="button" aria-label={t("image.zoomOut")} title={t("image.zoomOut")} disabled={!ready || atLowest} onClick={() => zoomTo(scale / TOOLBAR_ZOOM_FACTOR)}>
          −
        </button>
        <span className="image-preview-zoom" title={t("image.zoomLevel")}>
          {formatZoomPercent(scale)}
        </span>
        <button type="button" aria-label={t("image.zoomIn")} title={t("image.zoomIn")} disabled={!ready || atHighest} onClick={() => zoomTo(scale * TOOLBAR_ZOOM_FACTOR)}>
          +
        </button>
        <button type="button" disabled={!ready} onClick={fitToWindow}>
          {t("image.reset")}
        </button>
      </div>
      <div className="image-preview-stage" ref={stageRef} aria-label={t("image.preview.aria", { name: tab.name })}>
        {failed || !source ? (
          <div className="image-preview-error" role="alert">
            {t("image.loadFailed")}
          </div>
        ) : (
          <TransformWrapper
            key={sourceKey}
            ref={transform}
            initialScale={1}
            minScale={lowest}
            maxScale={MAX_IMAGE_SCALE}
            centerOnInit
            centerZoomedOut
            limitToBounds
            disablePadding
            wheel={{ step: IMAGE_WHEEL_SCALE_STEP }}
            panning={{ allowLeftClickPan: true, allowMiddleClickPan: true, allowRightClickPan: false, velocityDisabled: true }}
            pinch={{ allowPanning: true }}
            doubleClick={{ disabled: true }}
            velocityAnimation={{ disabled: true }}
            onWheel={userMoved}
            onPinch={userMoved}
            onPanning={userMoved}
            onTransform={(_ref, state) => setScale(state.scale)}
          >
            <TransformComponent wrapperClass="image-preview-wrapper" contentClass="image-preview-content">
              <img ref={imageRef} src={source} alt={t("image.preview.alt", { name: tab.name })} draggable={false} onLoad={onLoad} onError={() => setFailed(true)} />
            </TransformComponent>
          </TransformWrapper>
        )}
      </div>
    </div>
  );
}

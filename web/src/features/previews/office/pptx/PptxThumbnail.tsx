// One slide thumbnail: its number over a placeholder, drawn by the viewer
// only while it lies within a band around the visible part of the list and
// discarded when it leaves the band or fails to draw.
import type { PptxViewer } from "@aiden0z/pptx-renderer";
import { useEffect, useRef } from "react";
import { PPTX_THUMBNAIL_BAND_PX, pptxThumbnailWidth } from "./model";

export type PptxThumbnailProps = {
  index: number;
  viewer: PptxViewer;
  root: HTMLElement | null;
  ratio: number;
  selected: boolean;
  label: string;
  onSelect: () => void;
};

export function PptxThumbnail({ index, viewer, root, ratio, selected, label, onSelect }: PptxThumbnailProps) {
  const frame = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = frame.current;
    const target = canvas.current;
    if (!element || !target || !root) return;
    let handle: { dispose(): void } | null = null;
    const discard = () => {
      try {
        handle?.dispose();
      } catch {
        // A failed disposal leaves nothing to keep.
      }
      handle = null;
      target.replaceChildren();
      element.dataset.drawn = "false";
    };
    const observer = new IntersectionObserver(
      ([entry]) => {
        if (!entry.isIntersecting) {
          discard();
          return;
        }
        if (handle) return;
        try {
          handle = viewer.renderThumbnailToContainer(index, target, { width: pptxThumbnailWidth(element.clientWidth) });
          element.dataset.drawn = handle ? "true" : "false";
          if (!handle) discard();
        } catch {
          discard();
        }
      },
      { root, rootMargin: `${PPTX_THUMBNAIL_BAND_PX}px 0px` },
    );
    observer.observe(element);
    return () => {
      observer.disconnect();
      discard();
    };
  }, [index, viewer, root]);
  return (
    <li className={selected ? "pptx-preview-thumbnail pptx-preview-thumbnail-selected" : "pptx-preview-thumbnail"}>
      <button type="button" aria-label={label} aria-current={selected ? "true" : undefined} onClick={onSelect}>
        <span className="pptx-preview-thumbnail-number">{index + 1}</span>
        <div className="pptx-preview-thumbnail-frame" ref={frame} data-index={index} data-drawn="false" style={{ aspectRatio: `${ratio}` }}>
          <div className="pptx-preview-thumbnail-canvas" ref={canvas} />
        </div>
      </button>
    </li>
  );
}

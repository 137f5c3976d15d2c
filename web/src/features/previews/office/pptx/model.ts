// The slide preview's rules that need no page: the slide index and width,
// zoom, the archive limits and the removal of external relationships.

export const PPTX_MIN_ZOOM = 50;
export const PPTX_MAX_ZOOM = 250;
export const PPTX_ZOOM_STEP = 10;
export const PPTX_DEFAULT_ZOOM = 100;

/** Thumbnails are drawn only within this many pixels of the visible part of their list. */
export const PPTX_THUMBNAIL_BAND_PX = 220;
export const PPTX_THUMBNAIL_DEFAULT_WIDTH = 144;
export const PPTX_THUMBNAIL_MIN_WIDTH = 80;

const MIB = 1024 * 1024;
/** The renderer's own archive limits, with room for larger slide decks and their media. */
export const PPTX_ARCHIVE_OVERRIDES = { maxTotalUncompressedBytes: 128 * MIB, maxMediaBytes: 128 * MIB } as const;

export const PPTX_NO_SLIDES = "PPTX presentation has no slides";

/** The slide index rounded and within 0..count-1; 0 for anything that is not a number or without slides. */
export function clampPptxSlideIndex(index: unknown, count: number): number {
  if (typeof index !== "number" || !Number.isFinite(index) || !Number.isFinite(count) || count < 1) return 0;
  return Math.min(Math.floor(count) - 1, Math.max(0, Math.round(index)));
}

/** The renderer's width in the slide area: max(320, floor(min(1280, W - 56, (H - 56) * w / h))); 16:9 when the slide size is unknown. */
export function pptxSlideWidth(areaWidth: number, areaHeight: number, slideWidth: number, slideHeight: number): number {
  const known = slideWidth > 0 && slideHeight > 0 && Number.isFinite(slideWidth) && Number.isFinite(slideHeight);
  const ratio = known ? slideWidth / slideHeight : 16 / 9;
  return Math.max(320, Math.floor(Math.min(1280, areaWidth - 56, (areaHeight - 56) * ratio)));
}

/** The zoom after one Ctrl+wheel event: a mostly vertical movement changes it by one step (up: larger), within 50..250. */
export function pptxWheelZoom(zoom: number, deltaX: number, deltaY: number): number {
  if (deltaY === 0 || Math.abs(deltaY) < Math.abs(deltaX)) return zoom;
  return clampPptxZoom(zoom + (deltaY < 0 ? PPTX_ZOOM_STEP : -PPTX_ZOOM_STEP));
}

export function clampPptxZoom(zoom: number): number {
  if (!Number.isFinite(zoom)) return PPTX_DEFAULT_ZOOM;
  return Math.min(PPTX_MAX_ZOOM, Math.max(PPTX_MIN_ZOOM, Math.round(zoom)));
}

/** The width a thumbnail is drawn at: its current width, 144 before it has one, never below 80. */
export function pptxThumbnailWidth(currentWidth: number): number {
  return Math.max(PPTX_THUMBNAIL_MIN_WIDTH, currentWidth > 0 ? currentWidth : PPTX_THUMBNAIL_DEFAULT_WIDTH);
}

type Relationship = { targetMode?: string };
type WithRelationships = { rels: Map<string, Relationship> };
type Presentation = { slides: WithRelationships[]; layouts: Map<string, WithRelationships>; masters: Map<string, WithRelationships> };

/** Removes every relationship whose target mode, trimmed and lower-cased, is "external" from slides, layouts and masters; gives how many went. */
export function removeExternalRelationships(presentation: Presentation): number {
  let removed = 0;
  const parts = [...presentation.slides, ...presentation.layouts.values(), ...presentation.masters.values()];
  for (const part of parts) {
    for (const [id, relationship] of [...part.rels]) {
      if ((relationship.targetMode ?? "").trim().toLowerCase() === "external") {
        part.rels.delete(id);
        removed += 1;
      }
    }
  }
  return removed;
}

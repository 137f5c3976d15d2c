// Scale arithmetic of the image preview: fitting to the stage, the limits,
// the zoom label and the image source.

export const MAX_IMAGE_SCALE = 20;
export const DEFAULT_MIN_IMAGE_SCALE = 0.1;
/** Scale per wheel unit of the pan-and-zoom component. */
export const IMAGE_WHEEL_SCALE_STEP = 0.0015;
export const TOOLBAR_ZOOM_FACTOR = 1.25;
export const TRANSFORM_ANIMATION_MS = 160;

export type Size = { width: number; height: number };

const positive = (size: Size | null): size is Size => !!size && size.width > 0 && size.height > 0;

/** min(1, stage/image per axis) once both sizes are known and positive, else null. */
export function fitImageScale(stage: Size | null, image: Size | null): number | null {
  if (!positive(stage) || !positive(image)) return null;
  return Math.min(1, stage.width / image.width, stage.height / image.height);
}

/** The lowest scale: min(0.1, fit), or 0.1 before the fit is known. */
export function lowestImageScale(fit: number | null): number {
  return fit === null ? DEFAULT_MIN_IMAGE_SCALE : Math.min(DEFAULT_MIN_IMAGE_SCALE, fit);
}

/** A scale kept within the lowest scale and 20. */
export function clampImageScale(scale: number, fit: number | null): number {
  return Math.min(MAX_IMAGE_SCALE, Math.max(lowestImageScale(fit), scale));
}

/** The scale in percent: one decimal below 1 %, else rounded. */
export function formatZoomPercent(scale: number): string {
  const percent = scale * 100;
  if (percent < 1) return `${Math.round(percent * 10) / 10}%`;
  return `${Math.round(percent)}%`;
}

/** The data URL of the image, or null when the type or the data is missing. */
export function imageSourceUrl(mimeType: string | undefined, data: string | undefined): string | null {
  const type = mimeType?.trim() ?? "";
  if (!type || !data) return null;
  return `data:${type};base64,${data}`;
}

/** What identifies one showing of an image: a change resets the zoom. */
export function imageSourceKey(tab: {
  id: string;
  revision: number;
  contentVersion: number;
  modifiedMs: number;
  size: number;
  imageMimeType?: string;
}): string {
  return [tab.id, tab.revision, tab.contentVersion, tab.modifiedMs, tab.size, tab.imageMimeType ?? ""].join("\u0000");
}

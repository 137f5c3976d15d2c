// Page scale of the PDF preview: limits, steps and the Ctrl+wheel rule.

export const MIN_PDF_SCALE = 0.5;
export const MAX_PDF_SCALE = 3;
export const INITIAL_PDF_SCALE = 1.15;
/** Scale change of the zoom buttons and menu items. */
export const PDF_SCALE_STEP = 0.2;
/** Scale change of one Ctrl+wheel event. */
export const PDF_WHEEL_SCALE_STEP = 0.1;

/** The scale kept within its limits, rounded so that repeated steps do not drift. */
export function clampPdfScale(scale: number): number {
  const clamped = Math.min(MAX_PDF_SCALE, Math.max(MIN_PDF_SCALE, scale));
  return Math.round(clamped * 10_000) / 10_000;
}

/** The scale after one Ctrl+wheel event: unchanged when the horizontal movement is the larger. */
export function pdfWheelScale(scale: number, deltaX: number, deltaY: number): number {
  if (deltaY === 0 || Math.abs(deltaY) < Math.abs(deltaX)) return scale;
  return clampPdfScale(scale + (deltaY < 0 ? PDF_WHEEL_SCALE_STEP : -PDF_WHEEL_SCALE_STEP));
}

/** The rotation after one clockwise turn. */
export const rotateClockwise = (rotation: number): number => (rotation + 90) % 360;

/** The scale as whole percent, as the toolbar shows it. */
export const formatPdfScale = (scale: number): string => `${Math.round(scale * 100)}%`;

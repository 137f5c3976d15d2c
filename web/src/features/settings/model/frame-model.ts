// Geometry of the floating settings panel: bounds of moving and resizing
// within the window.

export const PANEL_MIN_WIDTH = 520;
export const PANEL_MIN_HEIGHT = 420;
export const PANEL_VIEWPORT_MARGIN = 16;
export const PANEL_DRAG_LONG_PRESS_MS = 50;
export const PANEL_DRAG_MOVE_TOLERANCE = 4;

export type Size = { width: number; height: number };
export type PanelFrame = { top: number; left: number; width: number; height: number };

const clamp = (value: number, min: number, max: number) => Math.min(Math.max(value, min), max);

/** 520 by 420, or the window less the margin on each side when that is smaller. */
export function panelMinimumSize(viewport: Size): Size {
  const room = 2 * PANEL_VIEWPORT_MARGIN;
  return {
    width: Math.max(0, Math.min(PANEL_MIN_WIDTH, viewport.width - room)),
    height: Math.max(0, Math.min(PANEL_MIN_HEIGHT, viewport.height - room)),
  };
}

/** The top-left corner kept inside the window with the margin; the upper bounds never below the margin. */
export function clampPanelPosition(top: number, left: number, size: Size, viewport: Size): { top: number; left: number } {
  const m = PANEL_VIEWPORT_MARGIN;
  return {
    top: clamp(top, m, Math.max(m, viewport.height - size.height - m)),
    left: clamp(left, m, Math.max(m, viewport.width - size.width - m)),
  };
}

/** A press moved farther than the tolerance before the long press fired: no move. */
export function pressTravelCancelsMove(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) > PANEL_DRAG_MOVE_TOLERANCE;
}

/** The frame while resizing from `start` by the pointer's travel. */
export function resizePanelFrame(start: PanelFrame, dx: number, dy: number, viewport: Size): PanelFrame {
  const m = PANEL_VIEWPORT_MARGIN;
  const minimum = panelMinimumSize(viewport);
  const { top, left } = clampPanelPosition(start.top, start.left, start, viewport);
  const maxWidth = Math.max(minimum.width, viewport.width - m - left);
  const maxHeight = Math.max(minimum.height, viewport.height - m - top);
  return {
    top,
    left,
    width: clamp(start.width + dx, minimum.width, maxWidth),
    height: clamp(start.height + dy, minimum.height, maxHeight),
  };
}

// Placing things inside the viewport: the clamp the frame's resize rules use
// and the context menu's position.

export const VIEWPORT_MARGIN = 6;

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

/** The menu's top-left corner at the pointer, kept inside the viewport with a 6 px margin. */
export function placeContextMenu(
  pointer: { x: number; y: number },
  menu: { width: number; height: number },
  viewport: { width: number; height: number },
): { left: number; top: number } {
  const maxLeft = Math.max(VIEWPORT_MARGIN, viewport.width - menu.width - VIEWPORT_MARGIN);
  const maxTop = Math.max(VIEWPORT_MARGIN, viewport.height - menu.height - VIEWPORT_MARGIN);
  return {
    left: clamp(pointer.x, VIEWPORT_MARGIN, maxLeft),
    top: clamp(pointer.y, VIEWPORT_MARGIN, maxTop),
  };
}

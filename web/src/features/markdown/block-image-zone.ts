// Where a click on a block image places the cursor beside it instead of
// selecting it: a zone along each edge, at least the safe edge wide.

/** The safe edge: the least of 20 px and a quarter of the image's width and height. */
export function markdownImageSafeEdge(width: number, height: number): number {
  return Math.min(20, width / 4, height / 4);
}

/** The edge zone: the larger of the safe edge and 15 % of the given dimension. */
export function markdownImageEdgeZone(width: number, height: number, dimension: "width" | "height"): number {
  return Math.max(markdownImageSafeEdge(width, height), 0.15 * (dimension === "width" ? width : height));
}

/**
 * The side of the image a click falls on when it is inside an edge zone
 * (left or top edge: before; right or bottom: after), else null.
 */
export function markdownImageClickSide(rect: { left: number; top: number; width: number; height: number }, x: number, y: number): "before" | "after" | null {
  const horizontal = markdownImageEdgeZone(rect.width, rect.height, "width");
  const vertical = markdownImageEdgeZone(rect.width, rect.height, "height");
  const dx = x - rect.left;
  const dy = y - rect.top;
  if (dx <= horizontal || dy <= vertical) return "before";
  if (dx >= rect.width - horizontal || dy >= rect.height - vertical) return "after";
  return null;
}

// Weights of a split while its resizer is dragged: only the two neighbours
// change, and each keeps at least min(half their combined weight, 160 px as
// weight).

export const EDITOR_SPLIT_MIN_PANE_PX = 160;

export function splitResizeWeights(sizes: readonly number[], index: number, deltaPx: number, lengthPx: number): number[] {
  if (index < 0 || index + 1 >= sizes.length || lengthPx <= 0) return [...sizes];
  const total = sizes.reduce((sum, size) => sum + size, 0);
  const pair = sizes[index] + sizes[index + 1];
  const minimum = Math.min(pair / 2, (EDITOR_SPLIT_MIN_PANE_PX * total) / lengthPx);
  const first = Math.min(pair - minimum, Math.max(minimum, sizes[index] + (deltaPx * total) / lengthPx));
  const next = [...sizes];
  next[index] = first;
  next[index + 1] = pair - first;
  return next;
}

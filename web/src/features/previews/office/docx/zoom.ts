// Naming a Word preview's styles apart from other open documents, and its zoom.

export const DOCX_MIN_ZOOM = 50;
export const DOCX_MAX_ZOOM = 250;
export const DOCX_ZOOM_STEP = 10;
export const DOCX_DEFAULT_ZOOM = 100;

/** "brackwen-docx-instance-" + the id with every character other than ASCII letters, digits, "_" and "-" written "_" + hex code point + "_"; "default" for an empty id. */
export function docxPreviewClassName(id: string): string {
  if (id === "") return "brackwen-docx-instance-default";
  let name = "";
  for (const char of id) name += /[A-Za-z0-9_-]/.test(char) ? char : `_${char.codePointAt(0)!.toString(16)}_`;
  return `brackwen-docx-instance-${name}`;
}

/** The zoom as a whole percent within 50..250; anything that is not a number gives 100. */
export function normalizeDocxZoom(value: unknown): number {
  const number = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : Number.NaN;
  if (!Number.isFinite(number)) return DOCX_DEFAULT_ZOOM;
  return Math.min(DOCX_MAX_ZOOM, Math.max(DOCX_MIN_ZOOM, Math.round(number)));
}

export type DocxWheel = { ctrlKey: boolean; deltaX: number; deltaY: number };

/** What a wheel event does: with Ctrl it is consumed and a mostly vertical movement zooms by one step (up: larger); without Ctrl it scrolls. */
export function resolveDocxWheelZoom(zoom: number, wheel: DocxWheel): { consume: boolean; zoom: number } {
  if (!wheel.ctrlKey) return { consume: false, zoom };
  if (wheel.deltaY === 0 || Math.abs(wheel.deltaY) < Math.abs(wheel.deltaX)) return { consume: true, zoom };
  return { consume: true, zoom: normalizeDocxZoom(zoom + (wheel.deltaY < 0 ? DOCX_ZOOM_STEP : -DOCX_ZOOM_STEP)) };
}

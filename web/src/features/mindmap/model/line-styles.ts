// Styles of hierarchy lines and arrows: what the map's meta stores for a line
// (under meta.brackwen.branchLineStyles, keyed by the child's id), how a drawn
// line's own attributes fill the gaps, and how colours and widths are shown.
import type { MindMapData } from "../../../workbench/documents/model/mindmap/document";

export type LineDash = "none" | "8 4";

export type BranchLineStyle = { stroke: string; strokeWidth: number; strokeDasharray: LineDash };

export const DEFAULT_BRANCH_LINE_STYLE: BranchLineStyle = { stroke: "#6b7280", strokeWidth: 2, strokeDasharray: "none" };

/** What the panels show for a colour they cannot read. */
export const FALLBACK_COLOUR = "#eb5f52";

/** A width rounded and clamped to 1..6, or null when it is not a number. */
export function clampLineWidth(value: unknown): number | null {
  const number = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  if (typeof number !== "number" || !Number.isFinite(number)) return null;
  return Math.min(6, Math.max(1, Math.round(number)));
}

/** "none" and "8 4" are the two dashes a line may have; anything else is unknown. */
export function lineDash(value: unknown): LineDash | null {
  return value === "none" || value === "8 4" ? value : null;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function branchLineStyleTable(meta: unknown): Record<string, unknown> | null {
  if (!isObject(meta) || !isObject(meta.brackwen) || !isObject(meta.brackwen.branchLineStyles)) return null;
  return meta.brackwen.branchLineStyles;
}

/** The usable fields of a line's stored entry. */
export function storedBranchLineStyle(meta: unknown, nodeId: string): Partial<BranchLineStyle> {
  const entry = branchLineStyleTable(meta)?.[nodeId];
  if (!isObject(entry)) return {};
  const style: Partial<BranchLineStyle> = {};
  if (typeof entry.stroke === "string" && entry.stroke.trim() !== "") style.stroke = entry.stroke;
  const width = clampLineWidth(entry.strokeWidth);
  if (width !== null) style.strokeWidth = width;
  const dash = lineDash(entry.strokeDasharray);
  if (dash) style.strokeDasharray = dash;
  return style;
}

/** A drawn path's attributes, as far as it has them. */
export type DrawnLineAttributes = { stroke?: string | null; strokeWidth?: string | null; strokeDasharray?: string | null };

/** A line's style: its stored entry, field by field else the drawn line's attributes, else the defaults. */
export function resolveBranchLineStyle(meta: unknown, nodeId: string, drawn: DrawnLineAttributes = {}): BranchLineStyle {
  const stored = storedBranchLineStyle(meta, nodeId);
  const drawnStroke = drawn.stroke && drawn.stroke.trim() !== "" ? drawn.stroke : undefined;
  return {
    stroke: stored.stroke ?? drawnStroke ?? DEFAULT_BRANCH_LINE_STYLE.stroke,
    strokeWidth: stored.strokeWidth ?? clampLineWidth(drawn.strokeWidth) ?? DEFAULT_BRANCH_LINE_STYLE.strokeWidth,
    strokeDasharray: stored.strokeDasharray ?? lineDash(drawn.strokeDasharray) ?? DEFAULT_BRANCH_LINE_STYLE.strokeDasharray,
  };
}

/** The map's data with one line's entry replaced; other meta entries stay. */
export function withBranchLineStyle<T extends Pick<MindMapData, "meta">>(data: T, nodeId: string, style: BranchLineStyle): T {
  const meta = isObject(data.meta) ? data.meta : {};
  const brackwen = isObject(meta.brackwen) ? meta.brackwen : {};
  const table = isObject(brackwen.branchLineStyles) ? brackwen.branchLineStyles : {};
  return {
    ...data,
    meta: { ...meta, brackwen: { ...brackwen, branchLineStyles: { ...table, [nodeId]: { ...style } } } },
  };
}

/** A colour as six-digit hexadecimal: three-digit, rgb() and rgba() forms converted; unreadable gives the fallback. */
export function colourAsHex(value: unknown): string {
  if (typeof value !== "string") return FALLBACK_COLOUR;
  const text = value.trim().toLowerCase();
  const long = /^#([0-9a-f]{6})$/.exec(text);
  if (long) return `#${long[1]}`;
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(text);
  if (short) return `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}`;
  const rgb = /^rgba?\(\s*([\d.]+)\s*[, ]\s*([\d.]+)\s*[, ]\s*([\d.]+)\s*(?:[,/]\s*[\d.]+%?\s*)?\)$/.exec(text);
  if (rgb) {
    const parts = rgb.slice(1, 4).map(Number);
    if (parts.every((part) => Number.isFinite(part) && part <= 255)) {
      return `#${parts.map((part) => Math.round(part).toString(16).padStart(2, "0")).join("")}`;
    }
  }
  return FALLBACK_COLOUR;
}

/** A width as a panel shows it: rounded and clamped to 1..6, 2 when absent. */
export function shownLineWidth(value: unknown): number {
  return clampLineWidth(value) ?? 2;
}

/** Solid only for "none"; any other dash, or none given (drawn dashed), reads as dashed. */
export function shownLineDash(value: unknown): LineDash {
  return value === "none" ? "none" : "8 4";
}

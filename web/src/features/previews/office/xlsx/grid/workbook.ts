// One opened workbook as the grid sees it: sheet names, each sheet's used
// size, cell texts and styles read on demand from the engine and cached,
// column widths and row heights in pixels, merged ranges, and the extra
// formatting the engine leaves out. The engine is asked only for the cells
// the grid draws: its whole-sheet reads are far slower than the open.

import {
  parseA1Cell,
  parseXlsxCompatibilityFormatting,
  resolveColor,
  resolveXlsxCompatibilityStyle,
  type XlsxCellRange,
  type XlsxCompatibilityFormatting,
  type XlsxTableInfo,
  type XlsxThemePalette,
} from "../model/compat-formatting";
import { readXlsxWorkbookParts } from "../model/workbook-parts";

/** The part of the engine's file object the grid uses. */
export interface XlsxEngineFile {
  error?: string | null;
  GetSheetList(): { list: string[] };
  GetSheetDimension(sheet: string): { dimension: string; error: string | null };
  GetCellValue(sheet: string, cell: string): { value: string; error: string | null };
  GetCellStyle(sheet: string, cell: string): { style: number; error: string | null };
  GetStyle(styleID: number): { style: XlsxEngineStyle; error: string | null };
  GetColWidth(sheet: string, col: string): { width: number; error: string | null };
  GetRowHeight(sheet: string, row: number): { height: number; error: string | null };
  GetMergeCells(sheet: string, withoutValues?: boolean): {
    mergeCells: Array<{ GetStartAxis(): string; GetEndAxis(): string }>;
    error: string | null;
  };
}

export interface XlsxEngine {
  OpenReader(bytes: Uint8Array): XlsxEngineFile;
}

export interface XlsxEngineStyle {
  Fill?: { Type?: string; Pattern?: number; Color?: string[] };
  Font?: {
    Bold?: boolean;
    Italic?: boolean;
    Underline?: string;
    Strike?: boolean;
    Size?: number;
    Family?: string;
    Color?: string;
    ColorTheme?: number;
    ColorTint?: number;
  };
  Alignment?: { Horizontal?: string; Vertical?: string; WrapText?: boolean };
}

/** CSS of one cell, as the grid applies it. */
export interface XlsxCellCss {
  backgroundColor?: string;
  backgroundImage?: string;
  color?: string;
  fontWeight?: number;
  fontStyle?: string;
  textDecoration?: string;
  fontSize?: string;
  fontFamily?: string;
  textAlign?: string;
  verticalAlign?: string;
  whiteSpace?: string;
}

export interface XlsxCell {
  text: string;
  css: XlsxCellCss;
}

/**
 * Used cells a sheet may hold before the preview gives up with the
 * file-too-large state: the engine parses a whole sheet on the first read of
 * any of its cells, and a sheet this size already takes seconds.
 */
export const XLSX_MAX_USED_CELLS = 2_000_000;

export const DEFAULT_COLUMN_WIDTH_PX = 64;
export const DEFAULT_ROW_HEIGHT_PX = 20;
// Column widths are in characters of the default font (about 7 px at 11 pt,
// plus 5 px of padding); row heights are in points.
export const columnWidthToPx = (width: number): number =>
  Number.isFinite(width) && width > 0 ? Math.round(width * 7 + 5) : DEFAULT_COLUMN_WIDTH_PX;
export const rowHeightToPx = (height: number): number =>
  Number.isFinite(height) && height > 0 ? Math.round((height * 4) / 3) : DEFAULT_ROW_HEIGHT_PX;

// Numbers, percentages, currency, dates and times stand right unless the cell
// says otherwise. Told from the displayed text: asking the engine for each
// cell's type would add a third engine call per drawn cell.
const NUMERIC_TEXT = /^[-+(]?[$€£¥]?\s?(?:\d[\d,]*(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?%?\)?$/;
const DATE_TIME_TEXT = /^(?:\d{1,4}[-/.]\d{1,2}(?:[-/.]\d{1,4})?|\d{1,2}-[A-Za-z]{3}(?:-\d{2,4})?)?(?:\s*\d{1,2}:\d{2}(?::\d{2})?(?:\s?[AP]M)?)?$/;

export function isRightAligned(text: string): boolean {
  const trimmed = text.trim();
  return trimmed !== "" && (NUMERIC_TEXT.test(trimmed) || DATE_TIME_TEXT.test(trimmed));
}

export class XlsxTooLargeError extends Error {
  constructor() {
    super("");
    this.name = "XlsxTooLargeError";
  }
}

export function columnName(col: number): string {
  let name = "";
  for (let n = col + 1; n > 0; n = Math.floor((n - 1) / 26)) name = String.fromCharCode(65 + ((n - 1) % 26)) + name;
  return name;
}

export const cellName = (row: number, col: number): string => `${columnName(col)}${row + 1}`;

function hexColor(value: string | undefined): string | undefined {
  if (!value) return undefined;
  const digits = value.replace(/^#/, "");
  if (/^[0-9a-fA-F]{8}$/.test(digits)) return `#${digits.slice(2).toUpperCase()}`;
  if (/^[0-9a-fA-F]{6}$/.test(digits)) return `#${digits.toUpperCase()}`;
  return undefined;
}

const HORIZONTAL: Record<string, string> = { left: "left", center: "center", centerContinuous: "center", right: "right", justify: "justify", distributed: "justify" };
const VERTICAL: Record<string, string> = { top: "top", center: "middle", bottom: "bottom", justify: "middle", distributed: "middle" };

/** CSS of an engine style; theme font colours resolve against the palette. */
export function engineStyleToCss(style: XlsxEngineStyle | undefined, palette: XlsxThemePalette): XlsxCellCss {
  const css: XlsxCellCss = {};
  if (!style) return css;
  const fill = style.Fill;
  if (fill?.Type === "pattern" && (fill.Pattern ?? 0) > 0) {
    const color = hexColor(fill.Color?.[0]);
    if (color) css.backgroundColor = color;
  } else if (fill?.Type === "gradient") {
    const colors = (fill.Color ?? []).map(hexColor).filter((c): c is string => Boolean(c));
    if (colors.length >= 2) css.backgroundImage = `linear-gradient(${colors.join(", ")})`;
  }
  const font = style.Font;
  if (font) {
    if (font.Bold) css.fontWeight = 700;
    if (font.Italic) css.fontStyle = "italic";
    const decorations = [font.Underline && font.Underline !== "none" ? "underline" : "", font.Strike ? "line-through" : ""].filter(Boolean);
    if (decorations.length) css.textDecoration = decorations.join(" ");
    if (font.Size && font.Size > 0) css.fontSize = `${font.Size}pt`;
    if (font.Family) css.fontFamily = font.Family;
    const color = hexColor(font.Color) ?? (font.ColorTheme !== undefined && !font.Color ? resolveColor({ theme: font.ColorTheme, tint: font.ColorTint || undefined }, palette) : undefined);
    if (color && color !== "#000000") css.color = color;
  }
  const alignment = style.Alignment;
  if (alignment?.Horizontal && HORIZONTAL[alignment.Horizontal]) css.textAlign = HORIZONTAL[alignment.Horizontal];
  if (alignment?.Vertical && VERTICAL[alignment.Vertical]) css.verticalAlign = VERTICAL[alignment.Vertical];
  if (alignment?.WrapText) css.whiteSpace = "pre-wrap";
  return css;
}

/** Prefix sums of sizes, refreshed when a size changes. */
export class SizeAxis {
  private readonly sizes: Float64Array;
  private offsets: Float64Array;
  private dirty = true;
  constructor(count: number, size: number) {
    this.sizes = new Float64Array(count).fill(size);
    this.offsets = new Float64Array(count + 1);
  }
  get count(): number {
    return this.sizes.length;
  }
  set(index: number, size: number): void {
    if (this.sizes[index] !== size) {
      this.sizes[index] = size;
      this.dirty = true;
    }
  }
  size(index: number): number {
    return this.sizes[index];
  }
  private refresh(): void {
    if (!this.dirty) return;
    let total = 0;
    for (let i = 0; i < this.sizes.length; i += 1) {
      this.offsets[i] = total;
      total += this.sizes[i];
    }
    this.offsets[this.sizes.length] = total;
    this.dirty = false;
  }
  offset(index: number): number {
    this.refresh();
    return this.offsets[Math.max(0, Math.min(index, this.sizes.length))];
  }
  get total(): number {
    return this.offset(this.sizes.length);
  }
  /** The index whose span holds `position` (clamped to the axis). */
  indexAt(position: number): number {
    this.refresh();
    let low = 0;
    let high = this.sizes.length - 1;
    if (high < 0) return 0;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (this.offsets[mid] <= position) low = mid;
      else high = mid - 1;
    }
    return low;
  }
}

export class XlsxSheet {
  readonly columns: SizeAxis;
  readonly rows: SizeAxis;
  readonly merges: XlsxCellRange[];
  private readonly mergeAt = new Map<string, XlsxCellRange>();
  private readonly covered = new Set<string>();
  private readonly cells = new Map<string, XlsxCell>();
  private readonly knownRows: Uint8Array;
  private readonly tables: readonly XlsxTableInfo[];

  constructor(
    private readonly workbook: XlsxWorkbook,
    readonly name: string,
    readonly index: number,
    rowCount: number,
    colCount: number,
  ) {
    const file = workbook.file;
    this.columns = new SizeAxis(colCount, DEFAULT_COLUMN_WIDTH_PX);
    for (let col = 0; col < colCount; col += 1) {
      const { width, error } = file.GetColWidth(name, columnName(col));
      if (!error) this.columns.set(col, columnWidthToPx(width));
    }
    this.rows = new SizeAxis(rowCount, DEFAULT_ROW_HEIGHT_PX);
    this.knownRows = new Uint8Array(rowCount);
    const merged = file.GetMergeCells(name, true);
    this.merges = [];
    for (const merge of merged.error ? [] : merged.mergeCells ?? []) {
      const start = parseA1Cell(merge.GetStartAxis());
      const end = parseA1Cell(merge.GetEndAxis());
      if (!start || !end) continue;
      const range = {
        start: { row: Math.min(start.row, end.row), col: Math.min(start.col, end.col) },
        end: { row: Math.max(start.row, end.row), col: Math.max(start.col, end.col) },
      };
      this.merges.push(range);
      this.mergeAt.set(`${range.start.row}:${range.start.col}`, range);
      for (let r = range.start.row; r <= range.end.row; r += 1) {
        for (let c = range.start.col; c <= range.end.col; c += 1) {
          if (r !== range.start.row || c !== range.start.col) this.covered.add(`${r}:${c}`);
        }
      }
    }
    this.tables = workbook.tablesBySheet.get(name) ?? [];
  }

  /** Reads the heights of rows first..last that were not read yet. */
  measureRows(first: number, last: number): void {
    const file = this.workbook.file;
    for (let row = Math.max(0, first); row <= Math.min(last, this.rows.count - 1); row += 1) {
      if (this.knownRows[row]) continue;
      this.knownRows[row] = 1;
      const { height, error } = file.GetRowHeight(this.name, row + 1);
      if (!error) this.rows.set(row, rowHeightToPx(height));
    }
  }

  mergeStartingAt(row: number, col: number): XlsxCellRange | undefined {
    return this.mergeAt.get(`${row}:${col}`);
  }

  isCovered(row: number, col: number): boolean {
    return this.covered.has(`${row}:${col}`);
  }

  cell(row: number, col: number): XlsxCell {
    const key = `${row}:${col}`;
    const cached = this.cells.get(key);
    if (cached) return cached;
    const file = this.workbook.file;
    const ref = cellName(row, col);
    const value = file.GetCellValue(this.name, ref);
    const text = value.error ? "" : value.value ?? "";
    const styleId = file.GetCellStyle(this.name, ref);
    const base = styleId.error ? {} : this.workbook.styleCss(styleId.style);
    const css: XlsxCellCss = { ...base };
    if (!css.textAlign && isRightAligned(text)) css.textAlign = "right";
    const extra = resolveXlsxCompatibilityStyle(
      { row, col, text, sheetName: this.name, sheetIndex: this.index, style: { backgroundColor: base.backgroundColor, backgroundImage: base.backgroundImage } },
      this.tables,
      this.workbook.formatting,
      this.workbook.palette,
    );
    Object.assign(css, extra);
    const cell = { text, css };
    this.cells.set(key, cell);
    return cell;
  }
}

// Tables and the theme are extras: a workbook whose parts do not read still shows.
function readWorkbookPartsOrNothing(bytes: Uint8Array): ReturnType<typeof readXlsxWorkbookParts> | null {
  try {
    return readXlsxWorkbookParts(bytes);
  } catch {
    return null;
  }
}

export class XlsxWorkbook {
  readonly sheetNames: string[];
  readonly formatting: XlsxCompatibilityFormatting;
  readonly palette: XlsxThemePalette;
  readonly tablesBySheet: Map<string, XlsxTableInfo[]>;
  private readonly sheets = new Map<number, XlsxSheet>();
  private readonly styles = new Map<number, XlsxCellCss>();

  constructor(readonly file: XlsxEngineFile, bytes: Uint8Array) {
    this.sheetNames = file.GetSheetList().list ?? [];
    this.formatting = parseXlsxCompatibilityFormatting(bytes);
    const parts = readWorkbookPartsOrNothing(bytes);
    this.palette = parts?.palette ?? { colorsByIndex: {} };
    this.tablesBySheet = parts?.tablesBySheet ?? new Map();
  }

  styleCss(styleId: number): XlsxCellCss {
    let css = this.styles.get(styleId);
    if (!css) {
      const { style, error } = this.file.GetStyle(styleId);
      css = error ? {} : engineStyleToCss(style, this.palette);
      this.styles.set(styleId, css);
    }
    return css;
  }

  /** The sheet at `index`; throws `XlsxTooLargeError` past the used-cell cap. */
  sheet(index: number): XlsxSheet {
    const cached = this.sheets.get(index);
    if (cached) return cached;
    const name = this.sheetNames[index];
    const { dimension, error } = this.file.GetSheetDimension(name);
    if (error) throw new Error(error);
    const corners = (dimension || "A1").split(":");
    const end = parseA1Cell(corners[corners.length - 1]) ?? { row: 0, col: 0 };
    const rowCount = end.row + 1;
    const colCount = end.col + 1;
    if (rowCount * colCount > XLSX_MAX_USED_CELLS) throw new XlsxTooLargeError();
    const sheet = new XlsxSheet(this, name, index, rowCount, colCount);
    this.sheets.set(index, sheet);
    return sheet;
  }
}

/** Opens the bytes with the engine; throws the engine's error text when it cannot. */
export function openXlsxWorkbook(engine: XlsxEngine, bytes: Uint8Array): XlsxWorkbook {
  const file = engine.OpenReader(bytes);
  if (file.error) throw new Error(file.error);
  const workbook = new XlsxWorkbook(file, bytes);
  if (!workbook.sheetNames.length) throw new Error("Workbook has no sheets");
  return workbook;
}

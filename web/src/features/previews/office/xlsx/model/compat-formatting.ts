// Formatting the spreadsheet engine leaves out: text-based conditional
// formatting rules ("beginsWith", "containsText", "endsWith",
// "notContainsText") with their differential styles, and the default table
// style "TableStyleMedium2". The workbook's formatting parts are read once
// from the ZIP archive with a small tolerant XML scanner; each drawn cell then
// asks for the extra style properties laid over the engine's own. Nothing
// here throws to its caller: a damaged workbook yields no extra formatting.

import { Unzip, UnzipInflate } from "fflate";

export interface XlsxColorSpec {
  rgb?: string;
  theme?: number;
  indexed?: number;
  tint?: number;
}

export interface XlsxDifferentialStyle {
  color?: XlsxColorSpec;
  backgroundColor?: XlsxColorSpec;
  fontWeight?: number;
  fontStyle?: "italic";
  textDecoration?: string;
  fontSize?: string;
  fontFamily?: string;
}

export interface XlsxCellAddress {
  col: number;
  row: number;
}

export interface XlsxCellRange {
  start: XlsxCellAddress;
  end: XlsxCellAddress;
}

export type XlsxConditionalRuleType = "beginsWith" | "containsText" | "endsWith" | "notContainsText";

export interface XlsxConditionalRule {
  order: number;
  priority: number;
  ranges: XlsxCellRange[];
  sheetIndex: number;
  sheetName: string;
  style: XlsxDifferentialStyle;
  text: string;
  type: XlsxConditionalRuleType;
}

export interface XlsxCompatibilityFormatting {
  conditionalRules: readonly XlsxConditionalRule[];
}

export const EMPTY_FORMATTING: XlsxCompatibilityFormatting = Object.freeze({ conditionalRules: Object.freeze([]) });

/** What the grid knows of one drawn cell. */
export interface XlsxCellContext {
  row: number;
  col: number;
  text: string;
  sheetName: string;
  sheetIndex: number;
  /** The style the engine resolved for the cell. */
  style?: { backgroundColor?: unknown; backgroundImage?: unknown } | null;
}

export interface XlsxTableInfo {
  start: XlsxCellAddress;
  end: XlsxCellAddress;
  headerRowCount: number;
  totalsRowShown: boolean;
  totalsRowCount: number;
  styleInfo: { name: string; showRowStripes: boolean };
}

export interface XlsxThemePalette {
  /** Theme colours by index (0 is the light background, 4 the first accent). */
  colorsByIndex: Readonly<Record<number, string | undefined>>;
}

export interface XlsxCompatibilityStyle {
  backgroundColor?: string;
  color?: string;
  fontWeight?: number;
  fontStyle?: string;
  textDecoration?: string;
  fontSize?: string;
  fontFamily?: string;
  textAlign?: "center";
}

export const DEFAULT_THEME_COLORS: readonly string[] = [
  "#FFFFFF", "#000000", "#EEECE1", "#1F497D", "#4F81BD", "#C0504D",
  "#9BBB59", "#8064A2", "#4BACC6", "#F79646", "#0000FF", "#800080",
];

export const INDEXED_COLORS: readonly string[] = [
  "#000000", "#FFFFFF", "#FF0000", "#00FF00", "#0000FF", "#FFFF00", "#FF00FF", "#00FFFF",
  "#000000", "#FFFFFF", "#FF0000", "#00FF00", "#0000FF", "#FFFF00", "#FF00FF", "#00FFFF",
];

export const TABLE_STYLE_MEDIUM_2 = "tablestylemedium2";
export const TABLE_ACCENT_FALLBACK = "#156082";
export const TABLE_STRIPE_FALLBACK = "#D9EAF0";

/**
 * Caps on inflated bytes. A 20 MiB workbook can hold a worksheet that inflates
 * to gigabytes; the compressed data is fed to the inflater in small pieces so
 * that no single step produces more than a few MiB, and the count of produced
 * bytes (never the archive's own size fields) decides when to stop.
 */
export interface XlsxUnpackLimits {
  maxPartBytes: number;
  maxTotalBytes: number;
}

export const XLSX_UNPACK_LIMITS: XlsxUnpackLimits = Object.freeze({
  maxPartBytes: 32 * 1024 * 1024,
  maxTotalBytes: 128 * 1024 * 1024,
});

// Deflate expands at most about 1032:1, so one 8 KiB piece yields at most ~8.3 MiB.
const FEED_CHUNK_BYTES = 8 * 1024;

export class XlsxPartTooLargeError extends Error {
  /** Bytes accepted before the stop; never more than the caps allow. */
  readonly inflatedBytes: number;
  constructor(part: string, inflatedBytes: number) {
    super(`Workbook part ${part} inflates past the preview limit`);
    this.name = "XlsxPartTooLargeError";
    this.inflatedBytes = inflatedBytes;
  }
}

// ---------------------------------------------------------------------------
// Archive

const WORKSHEET_PART = /^xl\/worksheets\/[^/]+\.xml$/i;
const FORMATTING_PARTS = new Set(["xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml"]);

export function normalizePartName(name: string): string {
  return name.replace(/\\/g, "/").replace(/^\/+/, "");
}

export function isFormattingPart(name: string): boolean {
  const normalized = normalizePartName(name);
  return FORMATTING_PARTS.has(normalized) || WORKSHEET_PART.test(normalized);
}

/**
 * Inflates the parts that `accept` keeps, decoded as UTF-8 and keyed by their
 * normalised names. Throws `XlsxPartTooLargeError` past a cap.
 */
export function unpackXlsxParts(
  bytes: Uint8Array,
  accept: (normalizedName: string) => boolean,
  limits: XlsxUnpackLimits = XLSX_UNPACK_LIMITS,
): Map<string, string> {
  const chunksByPart = new Map<string, Uint8Array[]>();
  let total = 0;
  let failure: unknown = null;
  const unzip = new Unzip((file) => {
    const name = normalizePartName(file.name);
    if (!accept(name) || chunksByPart.has(name)) return;
    const chunks: Uint8Array[] = [];
    chunksByPart.set(name, chunks);
    let partBytes = 0;
    file.ondata = (error, data, _final) => {
      if (failure) return;
      if (error) {
        failure = error;
        return;
      }
      if (partBytes + data.length > limits.maxPartBytes || total + data.length > limits.maxTotalBytes) {
        failure = new XlsxPartTooLargeError(name, total);
        file.terminate();
        return;
      }
      partBytes += data.length;
      total += data.length;
      if (data.length) chunks.push(data);
    };
    file.start();
  });
  unzip.register(UnzipInflate);
  for (let offset = 0; offset < bytes.length; offset += FEED_CHUNK_BYTES) {
    const end = Math.min(bytes.length, offset + FEED_CHUNK_BYTES);
    unzip.push(bytes.subarray(offset, end), end === bytes.length);
    if (failure) throw failure;
  }
  if (bytes.length === 0) unzip.push(new Uint8Array(0), true);
  if (failure) throw failure;
  const decoder = new TextDecoder("utf-8");
  const parts = new Map<string, string>();
  for (const [name, chunks] of chunksByPart) {
    const size = chunks.reduce((sum, chunk) => sum + chunk.length, 0);
    const joined = new Uint8Array(size);
    let at = 0;
    for (const chunk of chunks) {
      joined.set(chunk, at);
      at += chunk.length;
    }
    parts.set(name, decoder.decode(joined));
  }
  return parts;
}

// ---------------------------------------------------------------------------
// Tolerant XML scanning

export interface XmlElement {
  /** The element's name as written, prefix included. */
  name: string;
  attributes: Record<string, string>;
  /** The text between the start and end tags; empty when self-closing. */
  inner: string;
}

const XML_ENTITIES: Record<string, string> = { amp: "&", apos: "'", gt: ">", lt: "<", quot: '"' };

export function decodeXmlEntities(text: string): string {
  return text.replace(/&(?:(amp|apos|gt|lt|quot)|#(\d+)|#[xX]([0-9a-fA-F]+));/g, (whole, named, dec, hex) => {
    if (named) return XML_ENTITIES[named];
    const code = dec !== undefined ? Number.parseInt(dec, 10) : Number.parseInt(hex, 16);
    if (!Number.isFinite(code) || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return whole;
    return String.fromCodePoint(code);
  });
}

export function parseXmlAttributes(tag: string): Record<string, string> {
  const attributes: Record<string, string> = {};
  const pattern = /([^\s=/<>"']+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;
  for (let match = pattern.exec(tag); match; match = pattern.exec(tag)) {
    attributes[match[1]] = decodeXmlEntities(match[2] ?? match[3] ?? "");
  }
  return attributes;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** End of a start tag: the index of its ">", skipping quoted values; -1 when unterminated. */
function startTagEnd(xml: string, from: number): number {
  let quote = "";
  for (let i = from; i < xml.length; i += 1) {
    const ch = xml[i];
    if (quote) {
      if (ch === quote) quote = "";
    } else if (ch === '"' || ch === "'") {
      quote = ch;
    } else if (ch === ">") {
      return i;
    }
  }
  return -1;
}

/**
 * Elements named `name` (any case, any namespace prefix), in document order.
 * An element runs to the first matching end tag, so a nested element of the
 * same name is not found on its own.
 */
export function findXmlElements(xml: string, name: string): XmlElement[] {
  const found: XmlElement[] = [];
  const open = new RegExp(`<((?:[A-Za-z_][\\w.-]*:)?${escapeRegExp(name)})(?=[\\s/>])`, "gi");
  for (let match = open.exec(xml); match; match = open.exec(xml)) {
    const tagStart = match.index + match[0].length;
    const tagEnd = startTagEnd(xml, tagStart);
    if (tagEnd < 0) break;
    const selfClosing = xml[tagEnd - 1] === "/";
    const attributes = parseXmlAttributes(xml.slice(tagStart, selfClosing ? tagEnd - 1 : tagEnd));
    if (selfClosing) {
      found.push({ name: match[1], attributes, inner: "" });
      open.lastIndex = tagEnd + 1;
      continue;
    }
    const close = new RegExp(`</(?:[A-Za-z_][\\w.-]*:)?${escapeRegExp(name)}\\s*>`, "gi");
    close.lastIndex = tagEnd + 1;
    const closing = close.exec(xml);
    const innerEnd = closing ? closing.index : xml.length;
    found.push({ name: match[1], attributes, inner: xml.slice(tagEnd + 1, innerEnd) });
    open.lastIndex = closing ? closing.index + closing[0].length : xml.length;
  }
  return found;
}

function firstElement(xml: string, name: string): XmlElement | undefined {
  return findXmlElements(xml, name)[0];
}

// ---------------------------------------------------------------------------
// Relationships, paths, cells

export interface XlsxRelationship {
  target: string;
  type: string;
}

export function parseWorkbookRelationships(xml: string): Map<string, XlsxRelationship> {
  const relationships = new Map<string, XlsxRelationship>();
  for (const element of findXmlElements(xml, "Relationship")) {
    const { Id: id, Target: target, Type: type } = element.attributes;
    if (id && target && type) relationships.set(id, { target, type });
  }
  return relationships;
}

/** Resolves a relationship target against the part that holds the relationship. */
export function resolvePartPath(basePart: string, target: string): string {
  const normalized = target.replace(/\\/g, "/");
  let joined: string;
  if (normalized.startsWith("/")) {
    joined = normalized.slice(1);
  } else {
    const base = basePart.replace(/\\/g, "/");
    const slash = base.lastIndexOf("/");
    joined = slash >= 0 ? `${base.slice(0, slash)}/${normalized}` : normalized;
  }
  const segments: string[] = [];
  for (const segment of joined.split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") segments.pop();
    else segments.push(segment);
  }
  return segments.join("/");
}

export function parseA1Cell(text: string): XlsxCellAddress | null {
  const match = /^\$?([A-Za-z]+)\$?(\d+)$/.exec(text);
  if (!match) return null;
  let col = 0;
  for (const letter of match[1].toUpperCase()) col = col * 26 + (letter.charCodeAt(0) - 64);
  const row = Number(match[2]) - 1;
  if (!Number.isSafeInteger(row) || row < 0 || !Number.isSafeInteger(col)) return null;
  return { col: col - 1, row };
}

export function parseSqrefRanges(sqref: string): XlsxCellRange[] {
  const ranges: XlsxCellRange[] = [];
  for (const piece of sqref.trim().split(/\s+/)) {
    const corners = piece.split(":");
    if (corners.length > 2) continue;
    const first = parseA1Cell(corners[0]);
    const second = corners.length === 2 ? parseA1Cell(corners[1]) : first;
    if (!first || !second) continue;
    ranges.push({
      start: { col: Math.min(first.col, second.col), row: Math.min(first.row, second.row) },
      end: { col: Math.max(first.col, second.col), row: Math.max(first.row, second.row) },
    });
  }
  return ranges;
}

// ---------------------------------------------------------------------------
// Differential styles

const WHOLE_NUMBER = /^\d+$/;

function readColor(element: XmlElement | undefined): XlsxColorSpec | undefined {
  if (!element) return undefined;
  const { rgb, theme, indexed, tint } = element.attributes;
  let spec: XlsxColorSpec | undefined;
  if (rgb !== undefined) spec = { rgb };
  else if (theme !== undefined && WHOLE_NUMBER.test(theme)) spec = { theme: Number(theme) };
  else if (indexed !== undefined && WHOLE_NUMBER.test(indexed)) spec = { indexed: Number(indexed) };
  if (!spec) return undefined;
  if (rgb !== undefined && theme !== undefined && WHOLE_NUMBER.test(theme)) spec.theme = Number(theme);
  if (rgb !== undefined && indexed !== undefined && WHOLE_NUMBER.test(indexed)) spec.indexed = Number(indexed);
  const tintValue = tint !== undefined && tint.trim() !== "" ? Number(tint) : Number.NaN;
  if (Number.isFinite(tintValue)) spec.tint = Math.min(1, Math.max(-1, tintValue));
  return spec;
}

function isTrueFlag(element: XmlElement | undefined): boolean {
  if (!element) return false;
  const value = element.attributes.val;
  return value === undefined || !["0", "false", "off"].includes(value.toLowerCase());
}

export function parseDifferentialStyle(dxf: string): XlsxDifferentialStyle {
  const style: XlsxDifferentialStyle = {};
  const font = firstElement(dxf, "font");
  if (font) {
    const color = readColor(firstElement(font.inner, "color"));
    if (color) style.color = color;
    if (isTrueFlag(firstElement(font.inner, "b"))) style.fontWeight = 700;
    if (isTrueFlag(firstElement(font.inner, "i"))) style.fontStyle = "italic";
    const decorations: string[] = [];
    const underline = firstElement(font.inner, "u");
    if (underline && underline.attributes.val !== "none") decorations.push("underline");
    if (isTrueFlag(firstElement(font.inner, "strike"))) decorations.push("line-through");
    if (decorations.length) style.textDecoration = decorations.join(" ");
    const sizeText = firstElement(font.inner, "sz")?.attributes.val;
    const size = sizeText !== undefined && sizeText.trim() !== "" ? Number(sizeText) : Number.NaN;
    if (Number.isFinite(size) && size > 0) style.fontSize = `${size}pt`;
    const family = firstElement(font.inner, "name")?.attributes.val;
    if (family) style.fontFamily = family;
  }
  const fill = firstElement(dxf, "fill");
  if (fill) {
    const pattern = findXmlElements(fill.inner, "patternFill").find((element) => element.attributes.patternType !== "none");
    if (pattern) {
      const background = readColor(firstElement(pattern.inner, "fgColor")) ?? readColor(firstElement(pattern.inner, "bgColor"));
      if (background) style.backgroundColor = background;
    }
  }
  return style;
}

export function parseDifferentialStyles(stylesXml: string): XlsxDifferentialStyle[] {
  const dxfs = firstElement(stylesXml, "dxfs");
  if (!dxfs) return [];
  return findXmlElements(dxfs.inner, "dxf").map((dxf) => parseDifferentialStyle(dxf.inner));
}

export function normalizeConditionalRuleType(type: string | undefined): XlsxConditionalRuleType | null {
  switch (type?.toLowerCase()) {
    case "beginswith":
      return "beginsWith";
    case "containstext":
      return "containsText";
    case "endswith":
      return "endsWith";
    case "notcontainstext":
      return "notContainsText";
    default:
      return null;
  }
}

// ---------------------------------------------------------------------------
// Reading the workbook

const WORKBOOK_PART = "xl/workbook.xml";
const WORKBOOK_RELS_PART = "xl/_rels/workbook.xml.rels";

function toBytes(bytes: Uint8Array | ArrayBuffer): Uint8Array {
  return bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
}

export function parseXlsxCompatibilityFormattingUnchecked(
  bytes: Uint8Array | ArrayBuffer,
  limits: XlsxUnpackLimits = XLSX_UNPACK_LIMITS,
): XlsxCompatibilityFormatting {
  const parts = unpackXlsxParts(toBytes(bytes), isFormattingPart, limits);
  const workbook = parts.get(WORKBOOK_PART);
  const workbookRels = parts.get(WORKBOOK_RELS_PART);
  if (workbook === undefined || workbookRels === undefined) return EMPTY_FORMATTING;
  const relationships = parseWorkbookRelationships(workbookRels);

  let stylesPart = "xl/styles.xml";
  for (const relationship of relationships.values()) {
    if (relationship.type.endsWith("/styles")) {
      stylesPart = resolvePartPath(WORKBOOK_PART, relationship.target);
      break;
    }
  }
  const differentialStyles = parseDifferentialStyles(parts.get(stylesPart) ?? "");

  const rules: XlsxConditionalRule[] = [];
  findXmlElements(workbook, "sheet").forEach((sheet, sheetIndex) => {
    const idName = Object.keys(sheet.attributes).find((name) => name === "id" || name.endsWith(":id"));
    const relationship = idName ? relationships.get(sheet.attributes[idName]) : undefined;
    if (!relationship || !relationship.type.endsWith("/worksheet")) return;
    const worksheet = parts.get(resolvePartPath(WORKBOOK_PART, relationship.target));
    if (worksheet === undefined) return;
    const sheetName = sheet.attributes.name ?? "";
    for (const formatting of findXmlElements(worksheet, "conditionalFormatting")) {
      const ranges = parseSqrefRanges(formatting.attributes.sqref ?? "");
      if (!ranges.length) continue;
      for (const cfRule of findXmlElements(formatting.inner, "cfRule")) {
        const type = normalizeConditionalRuleType(cfRule.attributes.type);
        const text = cfRule.attributes.text;
        if (!type || text === undefined) continue;
        const dxfId = cfRule.attributes.dxfId;
        const style = dxfId !== undefined && WHOLE_NUMBER.test(dxfId) ? differentialStyles[Number(dxfId)] ?? {} : {};
        const order = rules.length;
        const priorityText = cfRule.attributes.priority;
        const priorityValue = priorityText !== undefined && WHOLE_NUMBER.test(priorityText) ? Number(priorityText) : 0;
        rules.push({
          order,
          priority: Number.isSafeInteger(priorityValue) && priorityValue > 0 ? priorityValue : order + 1,
          ranges,
          sheetIndex,
          sheetName,
          style,
          text,
          type,
        });
      }
    }
  });
  return { conditionalRules: rules };
}

export function parseXlsxCompatibilityFormatting(bytes: Uint8Array | ArrayBuffer): XlsxCompatibilityFormatting {
  try {
    return parseXlsxCompatibilityFormattingUnchecked(bytes);
  } catch {
    return EMPTY_FORMATTING;
  }
}

// ---------------------------------------------------------------------------
// Colours

function round3(value: number): number {
  return Math.round(value * 1000) / 1000;
}

function rgbaText(red: number, green: number, blue: number, alpha: number): string {
  return `rgba(${red}, ${green}, ${blue}, ${alpha})`;
}

export function normalizeCssColor(value: string | null | undefined): string | undefined {
  const trimmed = (value ?? "").trim();
  if (!trimmed) return undefined;
  const short = /^#?([0-9a-fA-F])([0-9a-fA-F])([0-9a-fA-F])$/.exec(trimmed);
  if (short) return `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}`.toUpperCase();
  const long = /^#?([0-9a-fA-F]{6})$/.exec(trimmed);
  if (long) return `#${long[1].toUpperCase()}`;
  return trimmed;
}

export function normalizeOoxmlColor(value: string | null | undefined): string | undefined {
  const digits = (value ?? "").trim().replace(/^#/, "").trim();
  if (/^[0-9a-fA-F]{6}$/.test(digits)) return `#${digits.toUpperCase()}`;
  if (/^[0-9a-fA-F]{8}$/.test(digits)) {
    const alpha = Number.parseInt(digits.slice(0, 2), 16);
    if (alpha === 255) return `#${digits.slice(2).toUpperCase()}`;
    const red = Number.parseInt(digits.slice(2, 4), 16);
    const green = Number.parseInt(digits.slice(4, 6), 16);
    const blue = Number.parseInt(digits.slice(6, 8), 16);
    return rgbaText(red, green, blue, round3(alpha / 255));
  }
  return normalizeCssColor(value);
}

const NUMBER_TEXT = String.raw`[+-]?(?:\d+(?:\.\d*)?|\.\d+)`;
const FUNCTIONAL_RGB = new RegExp(
  String.raw`^rgba?\(\s*(${NUMBER_TEXT})\s*,\s*(${NUMBER_TEXT})\s*,\s*(${NUMBER_TEXT})\s*(?:,\s*(${NUMBER_TEXT})\s*)?\)$`,
  "i",
);

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/** Lightens (positive tint) or darkens (negative tint) a colour in HSL; undefined when it cannot be read. */
export function applyExcelTint(color: string, tint: number): string | undefined {
  if (!Number.isFinite(tint)) return undefined;
  const text = color.trim();
  let red: number;
  let green: number;
  let blue: number;
  let alpha = 1;
  const hex = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(text);
  const functional = hex ? null : FUNCTIONAL_RGB.exec(text);
  if (hex) {
    red = Number.parseInt(hex[1], 16);
    green = Number.parseInt(hex[2], 16);
    blue = Number.parseInt(hex[3], 16);
  } else if (functional) {
    red = clamp(Number(functional[1]), 0, 255);
    green = clamp(Number(functional[2]), 0, 255);
    blue = clamp(Number(functional[3]), 0, 255);
    if (functional[4] !== undefined) alpha = clamp(Number(functional[4]), 0, 1);
  } else {
    return undefined;
  }
  const [hue, saturation, lightness] = rgbToHsl(red / 255, green / 255, blue / 255);
  const tinted = clamp(tint < 0 ? lightness * (1 + tint) : lightness * (1 - tint) + tint, 0, 1);
  const [r, g, b] = hslToRgb(hue, saturation, tinted).map((component) => Math.round(component * 255));
  if (alpha === 1) {
    return `#${[r, g, b].map((component) => component.toString(16).padStart(2, "0")).join("").toUpperCase()}`;
  }
  return rgbaText(r, g, b, round3(alpha));
}

function rgbToHsl(r: number, g: number, b: number): [number, number, number] {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const lightness = (max + min) / 2;
  if (max === min) return [0, 0, lightness];
  const delta = max - min;
  const saturation = lightness > 0.5 ? delta / (2 - max - min) : delta / (max + min);
  let hue: number;
  if (max === r) hue = (g - b) / delta + (g < b ? 6 : 0);
  else if (max === g) hue = (b - r) / delta + 2;
  else hue = (r - g) / delta + 4;
  return [hue / 6, saturation, lightness];
}

function hslToRgb(hue: number, saturation: number, lightness: number): [number, number, number] {
  if (saturation === 0) return [lightness, lightness, lightness];
  const q = lightness < 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
  const p = 2 * lightness - q;
  const channel = (t: number): number => {
    let x = t;
    if (x < 0) x += 1;
    if (x > 1) x -= 1;
    if (x < 1 / 6) return p + (q - p) * 6 * x;
    if (x < 1 / 2) return q;
    if (x < 2 / 3) return p + (q - p) * (2 / 3 - x) * 6;
    return p;
  };
  return [channel(hue + 1 / 3), channel(hue), channel(hue - 1 / 3)];
}

export function resolveColor(spec: XlsxColorSpec | undefined, palette: XlsxThemePalette | null | undefined): string | undefined {
  if (!spec) return undefined;
  let color: string | undefined;
  if (spec.rgb !== undefined) {
    color = normalizeOoxmlColor(spec.rgb);
  } else if (spec.theme !== undefined) {
    color = normalizeCssColor(palette?.colorsByIndex[spec.theme] || DEFAULT_THEME_COLORS[spec.theme]);
  } else if (spec.indexed !== undefined) {
    color = INDEXED_COLORS[spec.indexed];
  }
  if (color && spec.tint) color = applyExcelTint(color, spec.tint) ?? color;
  return color;
}

// ---------------------------------------------------------------------------
// Styling one cell

export function resolveDifferentialStyle(
  style: XlsxDifferentialStyle,
  palette: XlsxThemePalette | null | undefined,
): XlsxCompatibilityStyle {
  const resolved: XlsxCompatibilityStyle = {};
  const background = resolveColor(style.backgroundColor, palette);
  if (background) resolved.backgroundColor = background;
  const color = resolveColor(style.color, palette);
  if (color) resolved.color = color;
  if (style.fontFamily !== undefined) resolved.fontFamily = style.fontFamily;
  if (style.fontSize !== undefined) resolved.fontSize = style.fontSize;
  if (style.fontStyle !== undefined) resolved.fontStyle = style.fontStyle;
  if (style.fontWeight !== undefined) resolved.fontWeight = style.fontWeight;
  if (style.textDecoration !== undefined) resolved.textDecoration = style.textDecoration;
  return resolved;
}

function rangeContains(range: XlsxCellRange, row: number, col: number): boolean {
  return row >= range.start.row && row <= range.end.row && col >= range.start.col && col <= range.end.col;
}

export function conditionalRuleMatches(rule: XlsxConditionalRule, cell: XlsxCellContext): boolean {
  if (rule.sheetIndex !== cell.sheetIndex && rule.sheetName !== cell.sheetName) return false;
  if (!rule.ranges.some((range) => rangeContains(range, cell.row, cell.col))) return false;
  const text = cell.text.toLocaleLowerCase();
  const needle = rule.text.toLocaleLowerCase();
  switch (rule.type) {
    case "beginsWith":
      return text.startsWith(needle);
    case "containsText":
      return text.includes(needle);
    case "endsWith":
      return text.endsWith(needle);
    case "notContainsText":
      return !text.includes(needle);
  }
}

const PLAIN_SURFACES = new Set([
  "", "transparent", "white", "#fff", "#ffffff", "#ffffffff",
  "rgb(255,255,255)", "rgba(255,255,255,1)", "rgba(0,0,0,0)",
]);

/** Whether the engine drew the cell on a plain (white or empty) surface that a table style may paint. */
export function cellHasBaseSurface(
  style: XlsxCellContext["style"],
  palette: XlsxThemePalette | null | undefined,
): boolean {
  const image = style?.backgroundImage;
  if (image !== undefined && image !== null && image !== "" && image !== "none") return false;
  const background = style?.backgroundColor;
  if (background === undefined || background === null) return true;
  if (typeof background !== "string") return false;
  const compact = background.trim().toLowerCase().replace(/\s+/g, "");
  if (PLAIN_SURFACES.has(compact)) return true;
  const light = palette?.colorsByIndex[0];
  return typeof light === "string" && compact === light.toLowerCase();
}

export function resolveTableStyleMedium2(
  cell: XlsxCellContext,
  tables: readonly XlsxTableInfo[],
  palette: XlsxThemePalette | null | undefined,
): XlsxCompatibilityStyle | null {
  const table = tables.find(
    (candidate) =>
      rangeContains(candidate, cell.row, cell.col) && candidate.styleInfo.name.toLowerCase() === TABLE_STYLE_MEDIUM_2,
  );
  if (!table || !cellHasBaseSurface(cell.style, palette)) return null;
  const accent = normalizeCssColor(palette?.colorsByIndex[4]) ?? TABLE_ACCENT_FALLBACK;
  const headerRows = Math.max(table.headerRowCount, 1);
  if (cell.row < table.start.row + headerRows) {
    return { backgroundColor: accent, color: "#FFFFFF", fontWeight: 700, textAlign: "center" };
  }
  if (!table.styleInfo.showRowStripes) return null;
  const totalsRows = table.totalsRowShown ? Math.max(table.totalsRowCount, 1) : 0;
  const bodyStart = table.start.row + headerRows;
  const bodyEnd = table.end.row - totalsRows;
  if (cell.row > bodyEnd || (cell.row - bodyStart) % 2 !== 0) return null;
  return { backgroundColor: applyExcelTint(accent, 0.8) ?? TABLE_STRIPE_FALLBACK };
}

export function resolveXlsxCompatibilityStyle(
  cell: XlsxCellContext,
  tables: readonly XlsxTableInfo[],
  formatting: XlsxCompatibilityFormatting,
  palette: XlsxThemePalette | null | undefined,
): XlsxCompatibilityStyle {
  const style: XlsxCompatibilityStyle = { ...resolveTableStyleMedium2(cell, tables, palette) };
  const matching = formatting.conditionalRules
    .filter((rule) => conditionalRuleMatches(rule, cell))
    .sort((a, b) => b.priority - a.priority || a.order - b.order);
  for (const rule of matching) Object.assign(style, resolveDifferentialStyle(rule.style, palette));
  return style;
}

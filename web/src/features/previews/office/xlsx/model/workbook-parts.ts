// Tables and the theme palette of a workbook, read from its XML parts with the
// same capped unpacking and tolerant scanner as the compatibility formatting.
// The engine reports a table's range and style but not its header and totals
// counts, and has no theme palette call, so the grid takes both from here.

import {
  findXmlElements,
  parseSqrefRanges,
  parseWorkbookRelationships,
  resolvePartPath,
  unpackXlsxParts,
  type XlsxTableInfo,
  type XlsxThemePalette,
} from "./compat-formatting";

export interface XlsxWorkbookParts {
  /** Tables by sheet name, in the order the sheet lists them. */
  tablesBySheet: Map<string, XlsxTableInfo[]>;
  palette: XlsxThemePalette;
}

const WORKBOOK_PART = "xl/workbook.xml";
const WANTED = [
  /^xl\/workbook\.xml$/,
  /^xl\/_rels\/workbook\.xml\.rels$/,
  /^xl\/worksheets\/_rels\/[^/]+\.xml\.rels$/i,
  /^xl\/tables\/[^/]+\.xml$/i,
  /^xl\/theme\/[^/]+\.xml$/i,
];

// Theme scheme entries in palette order: the light and dark pairs swap places.
const SCHEME_ORDER = ["lt1", "dk1", "lt2", "dk2", "accent1", "accent2", "accent3", "accent4", "accent5", "accent6", "hlink", "folHlink"];

function relsPartOf(part: string): string {
  const slash = part.lastIndexOf("/");
  return `${part.slice(0, slash)}/_rels/${part.slice(slash + 1)}.rels`;
}

function whole(text: string | undefined, fallback: number): number {
  return text !== undefined && /^\d+$/.test(text) ? Number(text) : fallback;
}

function flag(text: string | undefined, fallback: boolean): boolean {
  if (text === undefined) return fallback;
  return !["0", "false", "off"].includes(text.toLowerCase());
}

export function parseTablePart(xml: string): XlsxTableInfo | null {
  const table = findXmlElements(xml, "table")[0];
  if (!table) return null;
  const range = parseSqrefRanges(table.attributes.ref ?? "")[0];
  if (!range) return null;
  const styleInfo = findXmlElements(table.inner, "tableStyleInfo")[0]?.attributes ?? {};
  const totalsRowCount = whole(table.attributes.totalsRowCount, 0);
  return {
    start: range.start,
    end: range.end,
    headerRowCount: whole(table.attributes.headerRowCount, 1),
    // A totals row is on screen only when the table counts one; the
    // "shown" attribute records whether one was ever shown.
    totalsRowShown: totalsRowCount > 0,
    totalsRowCount,
    styleInfo: { name: styleInfo.name ?? "", showRowStripes: flag(styleInfo.showRowStripes, false) },
  };
}

export function parseThemePalette(xml: string | undefined): XlsxThemePalette {
  const colorsByIndex: Record<number, string> = {};
  const scheme = xml ? findXmlElements(xml, "clrScheme")[0] : undefined;
  if (scheme) {
    SCHEME_ORDER.forEach((name, index) => {
      const entry = findXmlElements(scheme.inner, name)[0];
      if (!entry) return;
      const srgb = findXmlElements(entry.inner, "srgbClr")[0]?.attributes.val;
      const system = findXmlElements(entry.inner, "sysClr")[0]?.attributes.lastClr;
      const value = srgb ?? system;
      if (value && /^[0-9a-fA-F]{6}$/.test(value)) colorsByIndex[index] = `#${value.toUpperCase()}`;
    });
  }
  return { colorsByIndex };
}

export function readXlsxWorkbookParts(bytes: Uint8Array): XlsxWorkbookParts {
  const result: XlsxWorkbookParts = { tablesBySheet: new Map(), palette: { colorsByIndex: {} } };
  const parts = unpackXlsxParts(bytes, (name) => WANTED.some((pattern) => pattern.test(name)));
  const workbook = parts.get(WORKBOOK_PART);
  const workbookRels = parts.get("xl/_rels/workbook.xml.rels");
  if (workbook === undefined || workbookRels === undefined) return result;
  const relationships = parseWorkbookRelationships(workbookRels);
  for (const relationship of relationships.values()) {
    if (relationship.type.endsWith("/theme")) {
      result.palette = parseThemePalette(parts.get(resolvePartPath(WORKBOOK_PART, relationship.target)));
      break;
    }
  }
  for (const sheet of findXmlElements(workbook, "sheet")) {
    const idName = Object.keys(sheet.attributes).find((name) => name === "id" || name.endsWith(":id"));
    const relationship = idName ? relationships.get(sheet.attributes[idName]) : undefined;
    if (!relationship || !relationship.type.endsWith("/worksheet")) continue;
    const worksheetPart = resolvePartPath(WORKBOOK_PART, relationship.target);
    const sheetRels = parts.get(relsPartOf(worksheetPart));
    if (sheetRels === undefined) continue;
    const tables: XlsxTableInfo[] = [];
    for (const tableRel of parseWorkbookRelationships(sheetRels).values()) {
      if (!tableRel.type.endsWith("/table")) continue;
      const xml = parts.get(resolvePartPath(worksheetPart, tableRel.target));
      const table = xml === undefined ? null : parseTablePart(xml);
      if (table) tables.push(table);
    }
    if (tables.length) result.tablesBySheet.set(sheet.attributes.name ?? "", tables);
  }
  return result;
}

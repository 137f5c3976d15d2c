import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { createDeflateRaw } from "node:zlib";
import { strToU8, zipSync } from "fflate";
import { describe, expect, it } from "vitest";
import {
  EMPTY_FORMATTING,
  XLSX_UNPACK_LIMITS,
  XlsxPartTooLargeError,
  applyExcelTint,
  decodeXmlEntities,
  findXmlElements,
  normalizeCssColor,
  normalizeOoxmlColor,
  parseSqrefRanges,
  parseXlsxCompatibilityFormatting,
  parseXlsxCompatibilityFormattingUnchecked,
  resolvePartPath,
  resolveXlsxCompatibilityStyle,
  type XlsxCellContext,
  type XlsxCompatibilityFormatting,
  type XlsxTableInfo,
} from "./compat-formatting";
import { readXlsxWorkbookParts } from "./workbook-parts";

const FIXTURES = resolve(__dirname, "../../../../../../generated/xlsx-fixtures");
const fixture = (name: string): Uint8Array => new Uint8Array(readFileSync(resolve(FIXTURES, name)));

const NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"';
const REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

/** A minimal workbook: sheets as (name, worksheet XML), styles as the dxfs XML. */
function workbook(sheets: Array<[string, string]>, dxfs: string, extra: Record<string, string> = {}): Uint8Array {
  const files: Record<string, Uint8Array> = {
    "xl/workbook.xml": strToU8(
      `<workbook ${NS} xmlns:r="${REL}"><sheets>${sheets
        .map(([name], i) => `<sheet name="${name}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`)
        .join("")}</sheets></workbook>`,
    ),
    "xl/_rels/workbook.xml.rels": strToU8(
      `<Relationships>${sheets
        .map((_, i) => `<Relationship Id="rId${i + 1}" Type="${REL}/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`)
        .join("")}<Relationship Id="rS" Type="${REL}/styles" Target="styles.xml"/></Relationships>`,
    ),
    "xl/styles.xml": strToU8(`<styleSheet ${NS}>${dxfs}</styleSheet>`),
  };
  sheets.forEach(([, xml], i) => {
    files[`xl/worksheets/sheet${i + 1}.xml`] = strToU8(`<worksheet ${NS}>${xml}</worksheet>`);
  });
  for (const [name, text] of Object.entries(extra)) files[name] = strToU8(text);
  return zipSync(files);
}

const RED_DXFS = '<dxfs count="2"><dxf><fill><patternFill><bgColor rgb="FFFF0000"/></patternFill></fill></dxf><dxf><font><b/></font></dxf></dxfs>';

const cell = (ref: string, text: string, sheetName = "Rules", sheetIndex = 0, style?: XlsxCellContext["style"]): XlsxCellContext => {
  const match = /^([A-Z]+)(\d+)$/.exec(ref)!;
  const col = [...match[1]].reduce((n, ch) => n * 26 + ch.charCodeAt(0) - 64, 0) - 1;
  return { row: Number(match[2]) - 1, col, text, sheetName, sheetIndex, style };
};

const styleOf = (formatting: XlsxCompatibilityFormatting, context: XlsxCellContext, tables: XlsxTableInfo[] = []) =>
  resolveXlsxCompatibilityStyle(context, tables, formatting, null);

describe("conditional rules of the openpyxl workbook", () => {
  const formatting = parseXlsxCompatibilityFormatting(fixture("conditional.xlsx"));

  it("reads every text rule with its order, priority and sheet", () => {
    expect(formatting.conditionalRules.map((r) => [r.type, r.text, r.order, r.priority, r.sheetIndex, r.sheetName])).toEqual([
      ["containsText", "ok", 0, 1, 0, "Rules"],
      ["containsText", "both", 1, 1, 0, "Rules"],
      ["containsText", "bo", 2, 2, 0, "Rules"],
      ["beginsWith", "alpha", 3, 5, 0, "Rules"],
      ["endsWith", "ZED", 4, 6, 0, "Rules"],
      ["notContainsText", "x", 5, 7, 0, "Rules"],
      // No priority attribute: its position plus one.
      ["containsText", "late", 6, 7, 0, "Rules"],
      ["containsText", "warn", 7, 1, 1, "Second Sheet"],
    ]);
  });

  it.each([
    ["B3 OK inside the range", cell("B3", "OK"), { backgroundColor: "#FF0000" }],
    ["C3 OK outside the range", cell("C3", "OK"), {}],
    ["A5 contains it mid-text", cell("A5", "Ticket ok"), { backgroundColor: "#FF0000" }],
    ["the same cell on another sheet", cell("B3", "OK", "Second Sheet", 1), {}],
    ["priority 1 beats priority 2", cell("D1", "both"), { backgroundColor: "#00B050" }],
    ["beginsWith ignores case; font colour, bold, italic", cell("E1", "Alpha start"), { color: "#7030A0", fontWeight: 700, fontStyle: "italic" }],
    [
      "endsWith with underline, strike, size and family",
      cell("E2", "ends with zed"),
      { textDecoration: "underline line-through", fontSize: "14pt", fontFamily: "Courier New" },
    ],
    ["notContainsText takes bgColor when fgColor is absent", cell("E3", "plain"), { backgroundColor: "#FFFF00" }],
    ["notContainsText fails when the text is there", cell("E3", "xylophone"), {}],
    ["theme colour 5 tinted by 0.4", cell("A1", "warn here", "Second Sheet", 1), { backgroundColor: "#D99694" }],
  ])("%s", (_label, context, expected) => {
    expect(styleOf(formatting, context)).toEqual(expected);
  });

  it("takes the palette's theme colour over the default one", () => {
    const palette = { colorsByIndex: { 5: "#000080" } };
    expect(resolveXlsxCompatibilityStyle(cell("A1", "warn", "Second Sheet", 1), [], formatting, palette)).toEqual({
      backgroundColor: "#1A1AFF",
    });
  });
});

describe("TableStyleMedium2 on the openpyxl table", () => {
  const bytes = fixture("table.xlsx");
  const parts = readXlsxWorkbookParts(bytes);
  const tables = parts.tablesBySheet.get("Table") ?? [];
  const at = (ref: string, style?: XlsxCellContext["style"]) =>
    resolveXlsxCompatibilityStyle(cell(ref, "x", "Table", 0, style), tables, EMPTY_FORMATTING, parts.palette);

  it("reads the table and the theme", () => {
    expect(tables).toEqual([
      {
        start: { col: 0, row: 0 },
        end: { col: 2, row: 7 },
        headerRowCount: 1,
        totalsRowShown: true,
        totalsRowCount: 1,
        styleInfo: { name: "TableStyleMedium2", showRowStripes: true },
      },
    ]);
    expect(parts.palette.colorsByIndex[0]).toBe("#FFFFFF");
    expect(parts.palette.colorsByIndex[4]).toBe("#4F81BD");
  });

  const header = { backgroundColor: "#4F81BD", color: "#FFFFFF", fontWeight: 700, textAlign: "center" };
  const stripe = { backgroundColor: applyExcelTint("#4F81BD", 0.8) };
  it.each([
    ["A1", header],
    ["C1", header],
    ["A2", stripe],
    ["A3", {}],
    ["A4", stripe],
    ["A6", stripe],
    ["A7", {}],
    ["A8 (totals)", {}],
    ["E1 (outside)", {}],
  ])("%s", (ref, expected) => {
    expect(at(ref.split(" ")[0])).toEqual(expected);
  });

  it.each([
    ["its own yellow fill", { backgroundColor: "#FFFF00" }, {}],
    ["a gradient", { backgroundImage: "linear-gradient(red, blue)" }, {}],
    ["a non-text colour", { backgroundColor: 0xffffff }, {}],
    ["white written as rgb()", { backgroundColor: "rgb(255, 255, 255)" }, stripe],
    ["the palette's light colour", { backgroundColor: "#ffffff" }, stripe],
    ["transparent", { backgroundColor: " Transparent " }, stripe],
  ])("a body cell with %s", (_label, style, expected) => {
    expect(at("A2", style)).toEqual(expected);
  });

  it("lays conditional styles over the table style", () => {
    const formatting = parseXlsxCompatibilityFormatting(
      workbook([["Table", '<conditionalFormatting sqref="A1"><cfRule type="containsText" dxfId="1" text="x"/></conditionalFormatting>']], RED_DXFS),
    );
    expect(resolveXlsxCompatibilityStyle(cell("A2", "x", "Table", 0), tables, formatting, parts.palette)).toEqual(stripe);
    expect(resolveXlsxCompatibilityStyle(cell("A1", "x", "Table", 0), tables, formatting, parts.palette)).toEqual(header);
  });

  it("uses the fallback accent without a palette and stripes only with showRowStripes", () => {
    const plain = { ...tables[0], styleInfo: { name: "tablestylemedium2", showRowStripes: false } };
    expect(resolveXlsxCompatibilityStyle(cell("A1", "", "Table", 0), [plain], EMPTY_FORMATTING, null).backgroundColor).toBe("#156082");
    expect(resolveXlsxCompatibilityStyle(cell("A2", "", "Table", 0), [plain], EMPTY_FORMATTING, null)).toEqual({});
  });
});

describe("reading rules from hand-made parts", () => {
  const rulesOf = (sheetXml: string, dxfs = RED_DXFS) => parseXlsxCompatibilityFormatting(workbook([["S", sheetXml]], dxfs)).conditionalRules;

  it.each([
    ["dxfId with a letter is ignored", '<cfRule type="containsText" dxfId="1a" text="a"/>', {}],
    ["dxfId past the list gives an empty style", '<cfRule type="containsText" dxfId="9" text="a"/>', {}],
    ["dxfId 1 is the second dxf", '<cfRule type="containsText" dxfId="1" text="a"/>', { fontWeight: 700 }],
  ])("%s", (_label, rule, style) => {
    expect(rulesOf(`<conditionalFormatting sqref="A1">${rule}</conditionalFormatting>`)[0].style).toEqual(style);
  });

  it("skips unknown types, rules without text and formatting without a valid range", () => {
    const rules = rulesOf(
      '<conditionalFormatting sqref="A1"><cfRule type="cellIs" dxfId="0" text="a"/><cfRule type="CONTAINSTEXT" dxfId="0"/>' +
        '<cfRule type="BeginsWith" dxfId="0" text=""/></conditionalFormatting>' +
        '<conditionalFormatting sqref="A0 ZZ"><cfRule type="containsText" text="a"/></conditionalFormatting>' +
        '<x14:conditionalFormatting><x14:cfRule type="containsText" text="b"/><xm:sqref>A1</xm:sqref></x14:conditionalFormatting>',
    );
    expect(rules.map((r) => [r.type, r.text])).toEqual([["beginsWith", ""]]);
  });

  it("decodes entities in attributes and keeps an invalid reference as written", () => {
    const rules = rulesOf(
      '<conditionalFormatting sqref="A1"><cfRule type="containsText" text="a&amp;b &lt;&gt;&quot;&apos; &#233;&#x4E2D; &#x110000; &#xD800; &bogus;"/></conditionalFormatting>',
    );
    expect(rules[0].text).toBe("a&b <>\"' é中 &#x110000; &#xD800; &bogus;");
  });

  it("reads a prefixed, single-quoted, upper-case namespace form", () => {
    const rules = rulesOf(
      "<x:conditionalFormatting sqref='B2'><x:cfRule type='endsWith' text='z' priority='3'/></x:conditionalFormatting>",
    );
    expect(rules.map((r) => [r.type, r.priority, r.ranges])).toEqual([["endsWith", 3, [{ start: { col: 1, row: 1 }, end: { col: 1, row: 1 } }]]]);
  });

  it("reads the differential style's flags and colours", () => {
    const dxfs =
      "<dxfs><dxf><font><b val='0'/><i val='false'/><u val='none'/><strike val='OFF'/><sz val='-3'/><color theme='3' tint='-7'/></font>" +
      "<fill><patternFill patternType='none'><fgColor rgb='FF00FF00'/></patternFill><patternFill><fgColor theme='x'/><bgColor indexed='2'/></patternFill></fill></dxf></dxfs>";
    const [rule] = rulesOf('<conditionalFormatting sqref="A1"><cfRule type="containsText" dxfId="0" text="a"/></conditionalFormatting>', dxfs);
    expect(rule.style).toEqual({ color: { theme: 3, tint: -1 }, backgroundColor: { indexed: 2 } });
    expect(resolveXlsxCompatibilityStyle(cell("A1", "a", "S"), [], { conditionalRules: [rule] }, null)).toEqual({
      color: "#000000",
      backgroundColor: "#FF0000",
    });
  });

  it("finds the styles part through the relationship, with .. and / in the target", () => {
    const bytes = workbook([["S", '<conditionalFormatting sqref="A1"><cfRule type="containsText" dxfId="0" text="a"/></conditionalFormatting>']], RED_DXFS, {
      "xl/_rels/workbook.xml.rels": `<Relationships><Relationship Id="rId1" Type="${REL}/worksheet" Target="/xl/./worksheets/sheet1.xml"/><Relationship Id="rS" Type="${REL}/styles" Target="sub/../../xl/styles.xml"/></Relationships>`,
    });
    expect(parseXlsxCompatibilityFormatting(bytes).conditionalRules[0].style).toEqual({ backgroundColor: { rgb: "FFFF0000" } });
  });
});

describe("helpers", () => {
  it.each([
    ["#4F81BD", 1, "#FFFFFF"],
    ["#4F81BD", -1, "#000000"],
    ["#4F81BD", 0, "#4F81BD"],
    ["#4F81BD", 0.8, "#DCE6F2"],
    ["#C0504D", -0.25, "#953735"],
    ["rgb(300, -5, 0)", 0, "#FF0000"],
    ["rgba(0, 128, 0, 0.5)", 0.5, "rgba(64, 255, 64, 0.5)"],
    ["RGBA(0,0,0,2)", 1, "#FFFFFF"],
    ["rgba(10, 20, 30, 0.12345)", 0, "rgba(10, 20, 30, 0.123)"],
    ["red", 0.5, undefined],
    ["#FFF", 0.5, undefined],
  ])("applyExcelTint(%s, %s) = %s", (color, tint, expected) => {
    expect(applyExcelTint(color, tint)).toBe(expected);
  });

  it.each([
    ["FF00B050", "#00B050"],
    ["8000B050", "rgba(0, 176, 80, 0.502)"],
    ["00FFFFFF", "rgba(255, 255, 255, 0)"],
    [" #00b050 ", "#00B050"],
    ["abc", "#AABBCC"],
    ["orange", "orange"],
    ["", undefined],
  ])("normalizeOoxmlColor(%j) = %j", (value, expected) => {
    expect(normalizeOoxmlColor(value)).toBe(expected);
  });

  it.each([
    ["#abc", "#AABBCC"],
    ["abcdef", "#ABCDEF"],
    ["  ", undefined],
    [" rgb(1,2,3) ", "rgb(1,2,3)"],
  ])("normalizeCssColor(%j) = %j", (value, expected) => {
    expect(normalizeCssColor(value)).toBe(expected);
  });

  it.each([
    ["$A$1:B2", [[0, 0, 1, 1]]],
    ["b2:a1", [[0, 0, 1, 1]]],
    ["C1:A3", [[0, 0, 2, 2]]],
    ["A0 A1", [[0, 0, 0, 0]]],
    ["  AA10   Z1:Z2 ", [[26, 9, 26, 9], [25, 0, 25, 1]]],
    ["A1:B2:C3 1A A-1 $$A1", []],
    ["", []],
  ])("parseSqrefRanges(%j)", (sqref, expected) => {
    expect(parseSqrefRanges(sqref).map((r) => [r.start.col, r.start.row, r.end.col, r.end.row])).toEqual(expected);
  });

  it.each([
    ["xl/workbook.xml", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"],
    ["xl/workbook.xml", "/xl/styles.xml", "xl/styles.xml"],
    ["xl/workbook.xml", "../customXml/item.xml", "customXml/item.xml"],
    ["xl/workbook.xml", "./a//b/./c.xml", "xl/a/b/c.xml"],
    ["xl/workbook.xml", "..\\..\\..\\x.xml", "x.xml"],
    ["xl/worksheets/sheet1.xml", "../tables/table1.xml", "xl/tables/table1.xml"],
  ])("resolvePartPath(%s, %s) = %s", (base, target, expected) => {
    expect(resolvePartPath(base, target)).toBe(expected);
  });

  it("scans elements tolerantly", () => {
    const xml = '<a:dxf x="1"><b/></a:dxf><DXF y=\'2\'/><dxfs><dxf z="a>b"><dxf/></dxf></dxfs><dxf>unclosed';
    expect(findXmlElements(xml, "dxf").map((e) => [e.name, e.attributes, e.inner])).toEqual([
      ["a:dxf", { x: "1" }, "<b/>"],
      ["DXF", { y: "2" }, ""],
      ["dxf", { z: "a>b" }, "<dxf/>"],
      ["dxf", {}, "unclosed"],
    ]);
    expect(decodeXmlEntities("&#65;&#x42;&#99999999999;")).toBe("AB&#99999999999;");
  });
});

describe("damaged and hostile workbooks", () => {
  it.each([
    ["not a ZIP archive", strToU8("this is plain text, not a workbook")],
    ["an empty file", new Uint8Array(0)],
    ["no workbook relationships", zipSync({ "xl/workbook.xml": strToU8("<workbook/>") })],
    ["a truncated archive", workbook([["S", '<conditionalFormatting sqref="A1"><cfRule type="containsText" text="a"/></conditionalFormatting>']], RED_DXFS).subarray(0, 200)],
  ])("%s gives no formatting", (_label, bytes) => {
    expect(parseXlsxCompatibilityFormatting(bytes)).toEqual(EMPTY_FORMATTING);
  });

  it("reads a sheet part whose name differs in case and leaves other parts packed", () => {
    const bytes = zipSync({
      "/xl/workbook.xml": strToU8(`<workbook xmlns:r="${REL}"><sheets><sheet name="S" r:id="r1"/></sheets></workbook>`),
      "xl\\_rels\\workbook.xml.rels": strToU8(`<Relationships><Relationship Id="r1" Type="${REL}/worksheet" Target="Worksheets/Big.XML"/></Relationships>`),
      "xl/Worksheets/Big.XML": strToU8('<conditionalFormatting sqref="A1"><cfRule type="containsText" text="a"/></conditionalFormatting>'),
    });
    expect(parseXlsxCompatibilityFormatting(bytes).conditionalRules).toHaveLength(1);
  });

  it("stops a worksheet that inflates to 1 GiB inside a 2 MiB file", async () => {
    const GiB = 1024 * 1024 * 1024;
    const deflated = await deflateZeros(GiB);
    const head = [
      ["xl/workbook.xml", strToU8(`<workbook xmlns:r="${REL}"><sheets><sheet name="S" r:id="r1"/></sheets></workbook>`)],
      ["xl/_rels/workbook.xml.rels", strToU8(`<Relationships><Relationship Id="r1" Type="${REL}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>`)],
    ] as const;
    const bomb = storedAndDeflatedZip(head, "xl/worksheets/sheet1.xml", deflated, 1234);
    expect(bomb.length).toBeLessThan(2 * 1024 * 1024);
    expect(parseXlsxCompatibilityFormatting(bomb)).toEqual(EMPTY_FORMATTING);
    let stop: unknown;
    try {
      parseXlsxCompatibilityFormattingUnchecked(bomb);
    } catch (error) {
      stop = error;
    }
    expect(stop).toBeInstanceOf(XlsxPartTooLargeError);
    const counted = (stop as XlsxPartTooLargeError).inflatedBytes;
    expect(counted).toBeGreaterThan(0);
    expect(counted).toBeLessThanOrEqual(XLSX_UNPACK_LIMITS.maxPartBytes);
  });

  it("stops at the total cap across parts", () => {
    const limits = { maxPartBytes: 1000, maxTotalBytes: 1500 };
    const part = strToU8("<x>" + "a".repeat(800) + "</x>");
    const bytes = zipSync({ "xl/workbook.xml": part, "xl/_rels/workbook.xml.rels": part });
    expect(() => parseXlsxCompatibilityFormattingUnchecked(bytes, limits)).toThrow(XlsxPartTooLargeError);
    expect(() => parseXlsxCompatibilityFormattingUnchecked(bytes, { maxPartBytes: 1000, maxTotalBytes: 2000 })).not.toThrow();
  });
});

/** Raw deflate of `size` zero bytes, streamed so the input never sits in memory. */
async function deflateZeros(size: number): Promise<Uint8Array> {
  const deflate = createDeflateRaw({ level: 9 });
  const out: Buffer[] = [];
  deflate.on("data", (chunk: Buffer) => out.push(chunk));
  const done = new Promise<void>((resolvePromise, reject) => {
    deflate.on("end", resolvePromise);
    deflate.on("error", reject);
  });
  const block = Buffer.alloc(4 * 1024 * 1024);
  for (let written = 0; written < size; written += block.length) {
    if (!deflate.write(block)) await new Promise((r) => deflate.once("drain", r));
  }
  deflate.end();
  await done;
  return new Uint8Array(Buffer.concat(out));
}

/** A ZIP archive with stored parts and one deflated part whose header claims `claimedSize`. */
function storedAndDeflatedZip(
  stored: ReadonlyArray<readonly [string, Uint8Array]>,
  name: string,
  deflated: Uint8Array,
  claimedSize: number,
): Uint8Array {
  const chunks: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let offset = 0;
  const entry = (fileName: string, method: number, data: Uint8Array, size: number) => {
    const nameBytes = strToU8(fileName);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 20, true);
    local.setUint16(8, method, true);
    local.setUint32(18, data.length, true);
    local.setUint32(22, size, true);
    local.setUint16(26, nameBytes.length, true);
    const dir = new DataView(new ArrayBuffer(46));
    dir.setUint32(0, 0x02014b50, true);
    dir.setUint16(4, 20, true);
    dir.setUint16(6, 20, true);
    dir.setUint16(10, method, true);
    dir.setUint32(20, data.length, true);
    dir.setUint32(24, size, true);
    dir.setUint16(28, nameBytes.length, true);
    dir.setUint32(42, offset, true);
    chunks.push(new Uint8Array(local.buffer), nameBytes, data);
    central.push(new Uint8Array(dir.buffer), nameBytes);
    offset += 30 + nameBytes.length + data.length;
  };
  for (const [fileName, data] of stored) entry(fileName, 0, data, data.length);
  entry(name, 8, deflated, claimedSize);
  const centralSize = central.reduce((sum, c) => sum + c.length, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, stored.length + 1, true);
  end.setUint16(10, stored.length + 1, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  const all = [...chunks, ...central, new Uint8Array(end.buffer)];
  const result = new Uint8Array(all.reduce((sum, c) => sum + c.length, 0));
  let at = 0;
  for (const c of all) {
    result.set(c, at);
    at += c.length;
  }
  return result;
}

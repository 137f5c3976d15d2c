import { strToU8, zipSync } from "fflate";
import { describe, expect, it } from "vitest";
import { mendDocxNumbering, unicodeBulletText, type ParsedDocx } from "./numbering";
import { renderDocx } from "./render";

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const CLASS = "brackwen-docx-instance-t";

/** A DOCX laid out as a word processor's default template writes lists: numbering through the paragraph style, the style naming no level. */
function listDocx(body: string, extraStyles = "", extraNumbering = ""): ArrayBuffer {
  const level = (ilvl: number, format: string, text: string, extra = "") =>
    `<w:lvl w:ilvl="${ilvl}"><w:start w:val="1"/><w:numFmt w:val="${format}"/>${extra}<w:lvlText w:val="${text}"/>` +
    `<w:rPr>${format === "bullet" ? '<w:rFonts w:ascii="Symbol" w:hAnsi="Symbol"/>' : ""}</w:rPr></w:lvl>`;
  const styles =
    `<?xml version="1.0"?><w:styles ${W}>` +
    `<w:style w:type="paragraph" w:styleId="ListBullet"><w:name w:val="List Bullet"/><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr></w:style>` +
    `<w:style w:type="paragraph" w:styleId="ListNumber"><w:name w:val="List Number"/><w:pPr><w:numPr><w:numId w:val="2"/></w:numPr></w:pPr></w:style>` +
    `<w:style w:type="paragraph" w:styleId="Steps"><w:name w:val="Steps"/><w:basedOn w:val="ListNumber"/></w:style>` +
    extraStyles +
    `</w:styles>`;
  const numbering =
    `<?xml version="1.0"?><w:numbering ${W}>` +
    `<w:abstractNum w:abstractNumId="0">${level(0, "bullet", "\uF0B7")}</w:abstractNum>` +
    `<w:abstractNum w:abstractNumId="1">${level(0, "decimal", "%1.")}${level(1, "lowerLetter", "%2)")}</w:abstractNum>` +
    `<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>` +
    extraNumbering +
    `</w:numbering>`;
  const files = {
    "[Content_Types].xml": strToU8(
      '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
        '<Default Extension="xml" ContentType="application/xml"/><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
        '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    ),
    "_rels/.rels": strToU8(
      `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="word/document.xml"/></Relationships>`,
    ),
    "word/_rels/document.xml.rels": strToU8(
      `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">` +
        `<Relationship Id="rId1" Type="${REL}/styles" Target="styles.xml"/><Relationship Id="rId2" Type="${REL}/numbering" Target="numbering.xml"/></Relationships>`,
    ),
    "word/document.xml": strToU8(`<?xml version="1.0"?><w:document ${W}><w:body>${body}</w:body></w:document>`),
    "word/styles.xml": strToU8(styles),
    "word/numbering.xml": strToU8(numbering),
  };
  const zipped = zipSync(files);
  return zipped.buffer.slice(zipped.byteOffset, zipped.byteOffset + zipped.byteLength) as ArrayBuffer;
}

const para = (text: string, props = "") => `<w:p><w:pPr>${props}</w:pPr><w:r><w:t>${text}</w:t></w:r></w:p>`;
const styled = (text: string, style: string, extra = "") => para(text, `<w:pStyle w:val="${style}"/>${extra}`);

/** The drawn paragraphs' texts with the marker rule their classes select (the ::before content of the numbering styles). */
async function markers(bytes: ArrayBuffer): Promise<{ text: string; content: string | null }[]> {
  const rendered = await renderDocx(await import("docx-preview"), bytes, CLASS);
  const css = Array.from(rendered.styles.querySelectorAll("style"))
    .map((style) => style.textContent ?? "")
    .join("\n");
  const rules = new Map<string, string>();
  for (const [, selector, body] of css.matchAll(/p\.([\w-]+):before \{([^}]*)\}/g)) {
    const content = /content: (.*);/.exec(body)?.[1];
    if (content) rules.set(selector, content);
  }
  return Array.from(rendered.content.querySelectorAll("p")).map((p) => {
    const numbered = Array.from(p.classList).find((name) => name.startsWith(`${CLASS}-num-`));
    return { text: p.textContent ?? "", content: numbered ? (rules.get(numbered) ?? null) : null };
  });
}

describe("DOCX list markers", () => {
  it("draws bullets and numbers given through paragraph styles, as a default template writes them", async () => {
    const drawn = await markers(
      listDocx(
        styled("first", "ListBullet") +
          styled("second", "ListBullet") +
          styled("one", "ListNumber") +
          styled("two", "Steps") +
          styled("nested", "ListNumber", '<w:numPr><w:ilvl w:val="1"/></w:numPr>') +
          para("direct", '<w:numPr><w:numId w:val="2"/></w:numPr>') +
          styled("plain", "ListBullet", '<w:numPr><w:numId w:val="0"/></w:numPr>'),
      ),
    );
    const counter = (level: number) => `counter(${CLASS}-num-2-${level}, ${level === 0 ? "decimal" : "lower-alpha"})`;
    expect(drawn).toEqual([
      // The Symbol-font bullet U+F0B7 is drawn as U+2022.
      { text: "first", content: '"\u2022\\9"' },
      { text: "second", content: '"\u2022\\9"' },
      { text: "one", content: `""${counter(0)}".\\9"` },
      // A style based on the list style takes its list.
      { text: "two", content: `""${counter(0)}".\\9"` },
      // A level without a list takes the style's list.
      { text: "nested", content: `""${counter(1)}")\\9"` },
      // A paragraph's own list without a level is at level 0.
      { text: "direct", content: `""${counter(0)}".\\9"` },
      // numId 0 takes the style's list away.
      { text: "plain", content: null },
    ]);
  });

  it("bounds hostile numbering: levels past the nine, endless style chains, long marker texts", async () => {
    const drawn = await markers(
      listDocx(
        styled("looped", "LoopA") + para("far", '<w:numPr><w:ilvl w:val="99"/><w:numId w:val="3"/></w:numPr>'),
        `<w:style w:type="paragraph" w:styleId="LoopA"><w:basedOn w:val="LoopB"/></w:style><w:style w:type="paragraph" w:styleId="LoopB"><w:basedOn w:val="LoopA"/></w:style>`,
        `<w:abstractNum w:abstractNumId="3"><w:lvl w:ilvl="8"><w:numFmt w:val="bullet"/><w:lvlText w:val="${"\uF0A7".repeat(500)}"/></w:lvl></w:abstractNum>` +
          `<w:num w:numId="3"><w:abstractNumId w:val="3"/></w:num>`,
      ),
    );
    expect(drawn).toEqual([
      { text: "looped", content: null },
      // Level 99 is the ninth; the marker text is cut at 64 characters.
      { text: "far", content: `"${"\u25AA".repeat(64)}\\9"` },
    ]);
  });
});

describe("mendDocxNumbering", () => {
  it("drops the symbol font only where it replaced the mark", () => {
    const parsed: ParsedDocx = {
      numberingPart: {
        domNumberings: [
          { level: 0, format: "bullet", levelText: "\uF0B7", rStyle: { "font-family": "Symbol", color: "red" } },
          { level: 1, format: "bullet", levelText: "o", rStyle: { "font-family": "'Courier New'" } },
        ],
      },
    };
    mendDocxNumbering(parsed);
    expect(parsed.numberingPart?.domNumberings).toEqual([
      { level: 0, format: "bullet", levelText: "\u2022", rStyle: { color: "red" } },
      { level: 1, format: "bullet", levelText: "o", rStyle: { "font-family": "'Courier New'" } },
    ]);
  });

  it.each([
    ["\uF0B7", "\u2022"],
    ["\uF0D8", "\u27A2"],
    ["\uF0FC", "\u2713"],
    ["\uF020", "\u2022"],
    ["-", "-"],
    ["\u2013 x", "\u2013 x"],
  ])("%j draws as %j", (text, drawn) => {
    expect(unicodeBulletText(text)).toBe(drawn);
  });
});

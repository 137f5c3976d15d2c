// List numbering of a parsed DOCX, mended before it is drawn. The renderer
// gives each numbered paragraph a class per list and level and draws the
// marker from the level's text, but
// - a style's numbering often names no level (the "List Bullet" style of a
//   word processor's default template), and a paragraph's own numbering may
//   name a level without a list: both drew no marker at all;
// - a style based on a list style did not inherit its numbering;
// - bullets are written as symbol-font code points (U+F0B7 in "Symbol"),
//   which no font of the page has: the marker showed as an empty box or
//   nothing.
// Everything here is bounded: style chains, level numbers, marker texts.

export const DOCX_LIST_LEVELS = 9;
const STYLE_CHAIN_LIMIT = 32;
const MARKER_TEXT_LIMIT = 64;
/** Elements walked per part: the backend refuses parts nested past 256 levels, so a walk this long is already a huge document. */
const ELEMENT_WALK_LIMIT = 1_000_000;

/** Bullets of the symbol fonts, by the private-use code point a word processor writes for them. */
const SYMBOL_FONT_BULLETS: Record<string, string> = {
  "\uF0B7": "\u2022", // Symbol: bullet
  "\uF0A7": "\u25AA", // Wingdings: small square
  "\uF0D8": "\u27A2", // Wingdings: arrowhead
  "\uF0FC": "\u2713", // Wingdings: check mark
  "\uF076": "\u2756", // Wingdings: diamond
  "\uF06E": "\u25A0", // Wingdings: black square
  "\uF0A8": "\u25FB", // Wingdings: white square
};
const SYMBOL_FONT = /^\s*['"]?(symbol|wingdings( [23])?|webdings)['"]?\s*$/i;

type NumberingRef = { id?: string; level?: number };
type ParsedStyle = { id?: string; basedOn?: string | null; target?: string | null; paragraphProps?: { numbering?: NumberingRef } };
type ParsedLevel = { level?: number; format?: string; levelText?: string; rStyle?: Record<string, string> };
type ParsedElement = { type?: string; styleName?: string; numbering?: NumberingRef; children?: unknown[] };
export type ParsedDocx = {
  stylesPart?: { styles?: ParsedStyle[] } | null;
  numberingPart?: { domNumberings?: ParsedLevel[] } | null;
  documentPart?: { body?: ParsedElement } | null;
  parts?: unknown[];
};

/** A bullet's text with symbol-font code points replaced by the Unicode mark they draw. */
export function unicodeBulletText(text: string): string {
  let out = "";
  for (const char of text) {
    const code = char.codePointAt(0) ?? 0;
    out += SYMBOL_FONT_BULLETS[char] ?? (code >= 0xf000 && code <= 0xf0ff ? "\u2022" : char);
  }
  return out;
}

function level(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(Math.max(Math.trunc(value), 0), DOCX_LIST_LEVELS - 1) : undefined;
}

function mendLevels(levels: ParsedLevel[]): void {
  for (const entry of levels) {
    entry.level = level(entry.level) ?? 0;
    if (typeof entry.levelText !== "string") continue;
    let text = Array.from(entry.levelText).slice(0, MARKER_TEXT_LIMIT).join("");
    if (entry.format === "bullet") {
      const mended = unicodeBulletText(text);
      // The mark now comes from the text's own font.
      if (mended !== text && entry.rStyle && SYMBOL_FONT.test(entry.rStyle["font-family"] ?? "")) delete entry.rStyle["font-family"];
      text = mended;
    }
    entry.levelText = text;
  }
}

/** Style id to its numbering: its own, else the nearest one up its basedOn chain. */
function styleNumbering(styles: ParsedStyle[]): Map<string, NumberingRef> {
  const byId = new Map<string, ParsedStyle>();
  for (const style of styles) if (style.id) byId.set(style.id, style);
  const resolved = new Map<string, NumberingRef>();
  for (const style of styles) {
    if (!style.id) continue;
    let at: ParsedStyle | undefined = style;
    for (let hop = 0; at && hop <= STYLE_CHAIN_LIMIT; hop += 1) {
      const numbering = at.paragraphProps?.numbering;
      if (numbering?.id !== undefined) {
        resolved.set(style.id, numbering);
        break;
      }
      at = at.basedOn ? byId.get(at.basedOn) : undefined;
    }
  }
  return resolved;
}

function* elementsOf(root: unknown): Generator<ParsedElement> {
  const stack: unknown[] = [root];
  let walked = 0;
  while (stack.length > 0 && walked < ELEMENT_WALK_LIMIT) {
    const element = stack.pop();
    if (!element || typeof element !== "object") continue;
    walked += 1;
    yield element as ParsedElement;
    const children = (element as ParsedElement).children;
    if (Array.isArray(children)) for (let i = children.length - 1; i >= 0; i -= 1) stack.push(children[i]);
  }
}

/** Every body of the document: the main text, headers and footers, footnotes and endnotes. */
function bodiesOf(parsed: ParsedDocx): unknown[] {
  const bodies: unknown[] = [parsed.documentPart?.body];
  for (const part of parsed.parts ?? []) {
    if (!part || typeof part !== "object") continue;
    const { rootElement, notes } = part as { rootElement?: unknown; notes?: unknown };
    if (rootElement) bodies.push(rootElement);
    if (Array.isArray(notes)) bodies.push(...notes);
  }
  return bodies;
}

/** Mends the list numbering of a parsed DOCX in place, before it is drawn. */
export function mendDocxNumbering(parsed: ParsedDocx): void {
  mendLevels(parsed.numberingPart?.domNumberings ?? []);
  const styles = parsed.stylesPart?.styles ?? [];
  const byStyle = styleNumbering(styles);
  for (const style of styles) {
    const numbering = style.id ? byStyle.get(style.id) : undefined;
    if (!numbering || style.target !== "p") continue;
    // A level named by the list itself (its level's paragraph style) is set
    // when drawing and takes precedence; a style naming none means level 0.
    style.paragraphProps = { ...style.paragraphProps, numbering: { id: numbering.id, level: level(numbering.level) ?? 0 } };
  }
  for (const body of bodiesOf(parsed)) {
    for (const element of elementsOf(body)) {
      const numbering = element.numbering;
      if (element.type !== "paragraph" || !numbering || typeof numbering !== "object") continue;
      const fromStyle = element.styleName ? byStyle.get(element.styleName) : undefined;
      if (numbering.id === undefined && fromStyle) numbering.id = fromStyle.id;
      numbering.level = level(numbering.level) ?? (numbering.id === fromStyle?.id ? level(fromStyle?.level) : undefined) ?? 0;
    }
  }
}

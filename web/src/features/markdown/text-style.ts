// Inline text styles kept in Markdown as "<span style=…>" spans. The style
// attribute is read from its raw text, never through the browser's CSS
// parser, which would rewrite colours; a span with anything this editor does
// not write itself is refused and stays raw inline HTML.

export type MarkdownTextEffect = "outline" | "shadow";

export type MarkdownTextStyle = {
  color: string | null;
  backgroundColor: string | null;
  fontSize: string | null;
  textEffect: MarkdownTextEffect | null;
};

export const EMPTY_MARKDOWN_TEXT_STYLE: MarkdownTextStyle = { color: null, backgroundColor: null, fontSize: null, textEffect: null };

export const MARKDOWN_MIN_FONT_SIZE_PX = 10;
export const MARKDOWN_MAX_FONT_SIZE_PX = 48;

const OUTLINE_FILL = "-webkit-text-fill-color: transparent";
const OUTLINE_STROKE = "-webkit-text-stroke: 1px currentColor";
const SHADOW = "text-shadow: 1px 1px 2px rgba(0, 0, 0, 0.35)";

/** A colour as "#" and six hexadecimal digits, lower-cased; anything else is null. */
export function normalizeMarkdownTextColor(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  return /^#[0-9a-f]{6}$/i.test(trimmed) ? trimmed.toLowerCase() : null;
}

/** A size in pixels from 10 to 48 inclusive, decimals allowed, written as "Npx"; anything else is null. */
export function normalizeMarkdownFontSize(value: unknown): string | null {
  if (typeof value === "number") value = `${value}px`;
  if (typeof value !== "string") return null;
  const match = /^(\d+(?:\.\d+)?|\.\d+)px$/i.exec(value.trim());
  if (!match) return null;
  const size = Number(match[1]);
  if (!Number.isFinite(size) || size < MARKDOWN_MIN_FONT_SIZE_PX || size > MARKDOWN_MAX_FONT_SIZE_PX) return null;
  return `${size}px`;
}

export function normalizeMarkdownTextEffect(value: unknown): MarkdownTextEffect | null {
  if (typeof value !== "string") return null;
  const effect = value.trim().toLowerCase();
  return effect === "outline" || effect === "shadow" ? effect : null;
}

const collapse = (text: string): string => text.trim().replace(/\s+/g, " ");

/**
 * Reads a span's style attribute. Returns null when the span is refused: an
 * unknown declaration, an invalid value, half of the outline pair, outline
 * together with shadow, or no declaration at all.
 */
export function parseMarkdownTextStyle(styleAttribute: string): MarkdownTextStyle | null {
  const style: MarkdownTextStyle = { ...EMPTY_MARKDOWN_TEXT_STYLE };
  let fill = false;
  let stroke = false;
  let shadow = false;
  let declarations = 0;
  for (const part of styleAttribute.split(";")) {
    if (part.trim() === "") continue;
    const colon = part.indexOf(":");
    if (colon < 0) return null;
    const name = collapse(part.slice(0, colon)).toLowerCase();
    const value = collapse(part.slice(colon + 1));
    declarations += 1;
    switch (name) {
      case "color":
        style.color = normalizeMarkdownTextColor(value);
        if (style.color === null) return null;
        break;
      case "background-color":
        style.backgroundColor = normalizeMarkdownTextColor(value);
        if (style.backgroundColor === null) return null;
        break;
      case "font-size":
        style.fontSize = normalizeMarkdownFontSize(value);
        if (style.fontSize === null) return null;
        break;
      case "-webkit-text-fill-color":
        if (value.toLowerCase() !== "transparent") return null;
        fill = true;
        break;
      case "-webkit-text-stroke":
        if (value.toLowerCase() !== "1px currentcolor") return null;
        stroke = true;
        break;
      case "text-shadow":
        if (value.toLowerCase() !== "1px 1px 2px rgba(0, 0, 0, 0.35)") return null;
        shadow = true;
        break;
      default:
        return null;
    }
  }
  if (declarations === 0 || fill !== stroke || (fill && shadow)) return null;
  style.textEffect = fill ? "outline" : shadow ? "shadow" : null;
  return style;
}

/** The declarations of a style in the fixed order joined by "; ", or "" when no value is set. */
export function renderMarkdownTextStyle(style: Partial<MarkdownTextStyle>): string {
  const parts: string[] = [];
  const color = normalizeMarkdownTextColor(style.color);
  const background = normalizeMarkdownTextColor(style.backgroundColor);
  const size = normalizeMarkdownFontSize(style.fontSize);
  const effect = normalizeMarkdownTextEffect(style.textEffect);
  if (color) parts.push(`color: ${color}`);
  if (background) parts.push(`background-color: ${background}`);
  if (size) parts.push(`font-size: ${size}`);
  if (effect === "outline") parts.push(OUTLINE_FILL, OUTLINE_STROKE);
  else if (effect === "shadow") parts.push(SHADOW);
  return parts.join("; ");
}

/** Whether the style sets any value, so that its text needs a span at all. */
export function hasMarkdownTextStyle(style: Partial<MarkdownTextStyle>): boolean {
  return renderMarkdownTextStyle(style) !== "";
}

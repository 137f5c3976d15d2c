// The text offset under a point of a text area. A text area tells only where
// its caret is, not which character a point covers, so a copy of its text is
// laid out in a transparent block of the same box, font, wrapping and scroll
// position over it, and the browser's caret lookup answers on that copy.

/** Style properties that decide where the text area's characters fall. */
const LAYOUT_PROPERTIES = [
  "direction",
  "fontFamily",
  "fontSize",
  "fontStyle",
  "fontVariant",
  "fontWeight",
  "fontStretch",
  "fontKerning",
  "fontFeatureSettings",
  "letterSpacing",
  "wordSpacing",
  "lineHeight",
  "textAlign",
  "textIndent",
  "textTransform",
  "tabSize",
  "wordBreak",
  "paddingTop",
  "paddingRight",
  "paddingBottom",
  "paddingLeft",
  "borderTopWidth",
  "borderRightWidth",
  "borderBottomWidth",
  "borderLeftWidth",
  "borderTopStyle",
  "borderRightStyle",
  "borderBottomStyle",
  "borderLeftStyle",
] as const;

type CaretLookup = Document & {
  caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null;
  caretRangeFromPoint?: (x: number, y: number) => Range | null;
};

function caretAt(doc: Document, x: number, y: number): { node: Node; offset: number } | null {
  const lookup = doc as CaretLookup;
  if (typeof lookup.caretPositionFromPoint === "function") {
    const position = lookup.caretPositionFromPoint(x, y);
    return position ? { node: position.offsetNode, offset: position.offset } : null;
  }
  if (typeof lookup.caretRangeFromPoint === "function") {
    const range = lookup.caretRangeFromPoint(x, y);
    return range ? { node: range.startContainer, offset: range.startOffset } : null;
  }
  return null;
}

function pixels(value: string): number {
  const number = Number.parseFloat(value);
  return Number.isFinite(number) ? number : 0;
}

/**
 * The offset in `area.value` of the character boundary nearest to the point
 * (client coordinates), or null when the point is outside the text area or
 * the browser has no caret lookup.
 */
export function textareaOffsetAtPoint(area: HTMLTextAreaElement, x: number, y: number): number | null {
  const rect = area.getBoundingClientRect();
  if (!(x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom)) return null;
  const doc = area.ownerDocument;
  const style = getComputedStyle(area);
  const mirror = doc.createElement("div");
  for (const name of LAYOUT_PROPERTIES) mirror.style[name] = style[name];
  // The text area's scroll bars take width from its text: the copy, which has
  // none, gets that width as extra padding so that its lines wrap alike.
  const borderX = pixels(style.borderLeftWidth) + pixels(style.borderRightWidth);
  const borderY = pixels(style.borderTopWidth) + pixels(style.borderBottomWidth);
  const scrollbarX = Math.max(0, rect.width - borderX - area.clientWidth);
  const scrollbarY = Math.max(0, rect.height - borderY - area.clientHeight);
  Object.assign(mirror.style, {
    position: "fixed",
    left: `${rect.left}px`,
    top: `${rect.top}px`,
    width: `${rect.width}px`,
    height: `${rect.height}px`,
    boxSizing: "border-box",
    margin: "0",
    paddingRight: `${pixels(style.paddingRight) + scrollbarX}px`,
    paddingBottom: `${pixels(style.paddingBottom) + scrollbarY}px`,
    borderColor: "transparent",
    overflow: "hidden",
    whiteSpace: area.wrap === "off" ? "pre" : "pre-wrap",
    overflowWrap: area.wrap === "off" ? "normal" : "break-word",
    opacity: "0",
    pointerEvents: "auto",
    zIndex: "2147483647",
  });
  const text = doc.createTextNode(area.value);
  // A text area shows a last empty line after a final line break; a block
  // needs a character on it to lay it out.
  const tail = doc.createTextNode("\u200b");
  mirror.append(text, tail);
  doc.body.append(mirror);
  try {
    mirror.scrollTop = area.scrollTop;
    mirror.scrollLeft = area.scrollLeft;
    const caret = caretAt(doc, x, y);
    if (!caret) return null;
    if (caret.node === text) return Math.min(caret.offset, area.value.length);
    if (caret.node === tail) return area.value.length;
    if (caret.node === mirror) return caret.offset === 0 ? 0 : area.value.length;
    return null;
  } finally {
    mirror.remove();
  }
}

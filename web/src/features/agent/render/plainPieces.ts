// Long plain text cut into pieces that are drawn as blocks of their own. A
// browser lays out one text node of megabytes (a model answer past the
// Markdown bounds, or the parser's fallback) as one paragraph, in one go, on
// the page's thread: seconds for a few megabytes, and the page answers no
// input meanwhile. Pieces of a few kilobytes are each laid out on their own,
// can be added a few per frame, and are skipped while out of view.

/** Text up to this many characters is one piece. */
export const PLAIN_PIECE_CHARS = 16 * 1024;

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

/**
 * Where the piece that starts at `start` ends: after the last line break in
 * its second half, else after the last blank there, else at `size`
 * characters (never between the two halves of a surrogate pair). The pieces
 * joined are the text.
 */
function pieceEnd(text: string, start: number, size: number): number {
  const limit = start + size;
  if (limit >= text.length) return text.length;
  // Only the second half is read: a search that ran on to the start of a
  // text of one long line would read it again for every piece.
  const floor = start + Math.floor(size / 2);
  let blank = -1;
  for (let i = limit - 1; i >= floor; i -= 1) {
    const code = text.charCodeAt(i);
    if (code === 0x0a) return i + 1;
    if (blank < 0 && (code === 0x20 || code === 0x09)) blank = i + 1;
  }
  if (blank >= 0) return blank;
  const end = isHighSurrogate(text.charCodeAt(limit - 1)) ? limit - 1 : limit;
  return end > start ? end : Math.min(text.length, limit + 1);
}

/** Pieces already cut from a text, kept so that a text that grows is cut again only from its last piece. */
export type PlainPieces = { text: string; pieces: readonly string[] };

export const NO_PLAIN_PIECES: PlainPieces = { text: "", pieces: [] };

/**
 * The text cut into pieces of at most `size` characters (and at least half
 * that, except the last). When `previous` was cut from a text this one
 * begins with, its pieces but the last are kept as they are.
 */
export function plainTextPieces(text: string, size: number = PLAIN_PIECE_CHARS, previous: PlainPieces = NO_PLAIN_PIECES): PlainPieces {
  if (previous.text === text) return previous;
  let pieces: string[] = [];
  let start = 0;
  if (previous.pieces.length > 1 && text.length > previous.text.length && text.startsWith(previous.text)) {
    pieces = previous.pieces.slice(0, -1);
    start = previous.text.length - previous.pieces[previous.pieces.length - 1].length;
  }
  while (start < text.length) {
    const end = pieceEnd(text, start, size);
    pieces.push(text.slice(start, end));
    start = end;
  }
  return { text, pieces };
}

/**
 * Columns of blanks at the start of a line past which a plain text is drawn
 * unwrapped (its lines scroll sideways): wrapped, such a line would show its
 * text at the left edge with its blanks hanging past the right one, and a
 * deeply nested answer would lose all its shape.
 */
export const UNWRAPPED_INDENT_COLUMNS = 80;

/** True when a line's text begins after at least `columns` columns of blanks (a tab reaches the next multiple of four). */
export function indentedBeyond(text: string, columns: number = UNWRAPPED_INDENT_COLUMNS): boolean {
  let column = 0;
  let leading = true;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code === 0x0a) {
      column = 0;
      leading = true;
    } else if (leading) {
      if (code === 0x20) column += 1;
      else if (code === 0x09) column += 4 - (column % 4);
      else if (column >= columns) return true;
      else leading = false;
    }
  }
  return false;
}

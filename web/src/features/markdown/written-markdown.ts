// The Markdown text of an editor document, kept as the texts of its top-level
// blocks. After an edit only the blocks the edit replaced are written again,
// and the document's text is put together from the untouched runs before and
// after them, which are joined once and reused while the edits stay between
// them. The engine concatenates strings lazily, so a keystroke in a large
// document costs the edited block, not a copy of the whole text; the text is
// made flat only by whoever reads it in full (a save, a draft, the source view).
//
// Comparing two outputs (has the text changed, is it back to the saved form)
// looks at the block texts: the runs both share are skipped, so an edit
// compares only the text around it.
import type { Node as ProseMirrorNode } from "@tiptap/pm/model";

export const BLOCK_SEPARATOR = "\n\n";

// A run of blocks is joined in groups of this many, each a small flat string,
// and the groups are concatenated lazily: no large string is copied at once.
const JOIN_GROUP = 64;

/** A run of consecutive block texts, joined. */
type Run = { readonly count: number; readonly text: string; readonly length: number };

// At most this many blocks between the runs are concatenated one by one.
const MAX_LOOSE_BLOCKS = 8;

const NO_RUN: Run = { count: 0, text: "", length: 0 };

function joinRun(pieces: readonly string[], from: number, to: number): Run {
  if (from >= to) return NO_RUN;
  let text = "";
  let length = 0;
  for (let start = from; start < to; start += JOIN_GROUP) {
    const group = pieces.slice(start, Math.min(to, start + JOIN_GROUP)).join(BLOCK_SEPARATOR);
    text = start === from ? group : text + BLOCK_SEPARATOR + group;
  }
  for (let index = from; index < to; index += 1) length += pieces[index].length;
  length += (to - from - 1) * BLOCK_SEPARATOR.length;
  return { count: to - from, text, length };
}

/** Whether a block's text is blank (white space, no-break spaces and "&nbsp;" only). */
function isBlankPiece(piece: string): boolean {
  const first = /[^\s\u00A0]/.exec(piece);
  if (!first) return true;
  if (!piece.startsWith("&nbsp;", first.index)) return false;
  return piece.replace(/&nbsp;/g, "").replace(/\u00A0/g, "").trim() === "";
}

/**
 * A document's Markdown output: the text of each top-level block and the
 * document's text, which is the block texts joined by a blank line, or ""
 * when they are all blank (the writer's form of an empty document).
 */
export class WrittenMarkdown {
  /** The document's text (lazily concatenated). */
  readonly text: string;
  /** The length of the joined block texts. */
  readonly length: number;
  /** Whether the document writes as "" (every block blank). */
  readonly empty: boolean;

  constructor(
    readonly doc: ProseMirrorNode | null,
    readonly pieces: readonly string[],
    readonly head: Run,
    readonly tail: Run,
  ) {
    const middleEnd = pieces.length - tail.count;
    let text = head.text;
    let length = head.length;
    let joined = head.count > 0;
    for (let index = head.count; index < middleEnd; index += 1) {
      text = joined ? text + BLOCK_SEPARATOR + pieces[index] : pieces[index];
      length += (joined ? BLOCK_SEPARATOR.length : 0) + pieces[index].length;
      joined = true;
    }
    if (tail.count > 0) {
      text = joined ? text + BLOCK_SEPARATOR + tail.text : tail.text;
      length += (joined ? BLOCK_SEPARATOR.length : 0) + tail.length;
    }
    this.length = length;
    // Most documents show a character of their own in the first block.
    this.empty = pieces.every(isBlankPiece);
    this.text = this.empty ? "" : text;
  }

  /** Whether the text ends with a line break, read off the last block. */
  get endsWithLineBreak(): boolean {
    if (this.empty) return false;
    const last = this.pieces[this.pieces.length - 1];
    return last === "" ? this.pieces.length > 1 : last.endsWith("\n");
  }
}

/** Writes one top-level block; `previous` is the block before it, or null. */
export type BlockWriter = (block: ProseMirrorNode, previous: ProseMirrorNode | null) => string;

/**
 * The output of a document node, with the blocks the previous output of an
 * earlier version of it shares taken over. The block after the replaced ones
 * is written again too, since a block's text may depend on the one before it.
 */
export function writeBlocks(doc: ProseMirrorNode, write: BlockWriter, previous: WrittenMarkdown | null): WrittenMarkdown {
  if (previous && previous.doc === doc) return previous;
  const count = doc.childCount;
  const before = previous?.doc ?? null;
  const beforeCount = before ? before.childCount : 0;
  // The blocks both versions share at the start and at the end, by identity.
  const shared = before ? Math.min(count, beforeCount) : 0;
  let start = 0;
  while (start < shared && doc.child(start) === before!.child(start)) start += 1;
  let end = 0;
  while (end < shared - start && doc.child(count - 1 - end) === before!.child(beforeCount - 1 - end)) end += 1;
  // The first shared block at the end follows a replaced one (or a removed
  // one): it is written again in its new place.
  if (end > 0) end -= 1;

  const pieces: string[] = previous ? previous.pieces.slice(0, start) : [];
  for (let index = start; index < count - end; index += 1) pieces.push(write(doc.child(index), index > 0 ? doc.child(index - 1) : null));
  for (let index = beforeCount - end; index < beforeCount; index += 1) pieces.push(previous!.pieces[index]);

  // The joined runs before and after the edit are kept while the edits stay
  // between them; else they are joined again around this edit. A long run of
  // new blocks (a document read in, a large paste) is joined with the run
  // before it rather than concatenated block by block.
  if (previous && previous.head.count <= start && previous.tail.count <= end && count - previous.head.count - previous.tail.count <= MAX_LOOSE_BLOCKS) return new WrittenMarkdown(doc, pieces, previous.head, previous.tail);
  const middleEnd = count - end - start > MAX_LOOSE_BLOCKS ? count - end : start;
  return new WrittenMarkdown(doc, pieces, joinRun(pieces, 0, middleEnd), joinRun(pieces, count - end, count));
}

/** The part of an output between its first `start` and last `end` blocks, with the separators that bound it. */
function middleText(written: WrittenMarkdown, start: number, end: number): string {
  const { pieces } = written;
  const middle = pieces.slice(start, pieces.length - end);
  if (middle.length === 0) return start > 0 && end > 0 ? BLOCK_SEPARATOR : "";
  return (start > 0 ? BLOCK_SEPARATOR : "") + middle.join(BLOCK_SEPARATOR) + (end > 0 ? BLOCK_SEPARATOR : "");
}

/**
 * Whether two outputs have the same text. The block texts both share at the
 * start and at the end are skipped (mostly the same strings, compared by
 * reference); only what lies between is joined and compared.
 */
export function sameWrittenMarkdown(a: WrittenMarkdown, b: WrittenMarkdown): boolean {
  if (a === b) return true;
  if (a.empty || b.empty) return a.empty === b.empty;
  if (a.length !== b.length) return false;
  const shared = Math.min(a.pieces.length, b.pieces.length);
  let start = 0;
  while (start < shared && a.pieces[start] === b.pieces[start]) start += 1;
  if (start === a.pieces.length && start === b.pieces.length) return true;
  let end = 0;
  while (end < shared - start && a.pieces[a.pieces.length - 1 - end] === b.pieces[b.pieces.length - 1 - end]) end += 1;
  return middleText(a, start, end) === middleText(b, start, end);
}

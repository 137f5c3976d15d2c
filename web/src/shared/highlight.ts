// Code highlighting of answer code blocks. The grammar comes from the fence's
// language; the highlighter itself is a seam that the editor's syntax
// highlighting fills, and until it does every block is drawn plain.

export type CodeGrammar = "c" | "cpp" | "python" | "rust";

const GRAMMAR_BY_LANGUAGE: Record<string, CodeGrammar> = {
  c: "c",
  cc: "cpp",
  cpp: "cpp",
  "c++": "cpp",
  cxx: "cpp",
  h: "cpp",
  hpp: "cpp",
  hxx: "cpp",
  py: "python",
  python: "python",
  rs: "rust",
  rust: "rust",
};

/** The grammar of a fence's language name, compared in lower case, or null. */
export function grammarForLanguage(language: string | null | undefined): CodeGrammar | null {
  return GRAMMAR_BY_LANGUAGE[(language ?? "").trim().toLowerCase()] ?? null;
}

/** A highlighted span: UTF-16 offsets into the code text and the class to draw it with. */
export type HighlightRange = { start: number; end: number; className: string };
export type HighlightSegment = { text: string; className: string | null };

/**
 * Cuts the text into plain and highlighted segments. Ranges are clamped to
 * the text; a range that overlaps one taken before it (in order of start) is
 * skipped, as is one that is empty after clamping.
 */
export function applyHighlightRanges(text: string, ranges: readonly HighlightRange[]): HighlightSegment[] {
  const sorted = ranges
    .map((range) => ({
      start: Math.max(0, Math.min(text.length, Math.floor(range.start))),
      end: Math.max(0, Math.min(text.length, Math.floor(range.end))),
      className: range.className,
    }))
    .filter((range) => Number.isFinite(range.start) && Number.isFinite(range.end) && range.end > range.start)
    .sort((a, b) => a.start - b.start || a.end - b.end);
  const segments: HighlightSegment[] = [];
  let at = 0;
  for (const range of sorted) {
    if (range.start < at) continue;
    if (range.start > at) segments.push({ text: text.slice(at, range.start), className: null });
    segments.push({ text: text.slice(range.start, range.end), className: range.className });
    at = range.end;
  }
  if (at < text.length || segments.length === 0) segments.push({ text: text.slice(at), className: null });
  return segments;
}

type Highlighter = (grammar: CodeGrammar, text: string) => Promise<HighlightRange[]>;

let highlighter: Highlighter | null = null;

/** Installs the highlighter (the editor's grammars); null removes it. */
export function registerCodeHighlighter(next: Highlighter | null): void {
  highlighter = next;
}

/** The highlight ranges of the text, or null while no highlighter is installed or when it fails. */
export async function highlightCode(grammar: CodeGrammar, text: string): Promise<HighlightRange[] | null> {
  if (!highlighter) return null;
  try {
    return await highlighter(grammar, text);
  } catch {
    return null;
  }
}

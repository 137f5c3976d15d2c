import { useEffect, useMemo, useRef, useState } from "react";
import { indentedBeyond, NO_PLAIN_PIECES, PLAIN_PIECE_CHARS, plainTextPieces, type PlainPieces } from "./plainPieces";

// Characters of a long text drawn at once, and then added at each animation
// frame: the amount grows while frames stay short and shrinks when one ran
// long, so a few megabytes are all there within a second or two on a quick
// page without any frame holding input for long on a slow one. In Chromium,
// which skips pieces out of view (content-visibility), a text of a few
// megabytes is drawn whole at once: the message list keeps its bottom in
// view, so drawing it in steps would lay out the newest pieces at every
// step. WebKit skips them too, but there a whole answer drawn at once was
// seen to keep the page busy for minutes, pieces entering and leaving the
// view feeding the list's bottom-keeping scroll; there it comes in steps.
const DRAWS_WHOLE =
  typeof CSS !== "undefined" &&
  typeof CSS.supports === "function" &&
  CSS.supports("content-visibility", "auto") &&
  typeof navigator !== "undefined" &&
  /\bChrom(?:e|ium)\//.test(navigator.userAgent);
const FIRST_CHARS = DRAWS_WHOLE ? 8 * 1024 * 1024 : 4 * PLAIN_PIECE_CHARS;
const MIN_STEP_CHARS = PLAIN_PIECE_CHARS;
const MAX_STEP_CHARS = 64 * PLAIN_PIECE_CHARS;
const QUICK_FRAME_MS = 40;
const SLOW_FRAME_MS = 120;

const nextFrame: (run: () => void) => () => void =
  typeof requestAnimationFrame === "function"
    ? (run) => {
        const handle = requestAnimationFrame(run);
        return () => cancelAnimationFrame(handle);
      }
    : (run) => {
        const handle = setTimeout(run, 16);
        return () => clearTimeout(handle);
      };

/** How many of the pieces hold the first `chars` characters (at least one). */
function piecesFor(pieces: readonly string[], from: number, chars: number): number {
  let count = from;
  let total = 0;
  while (count < pieces.length && (total < chars || count === from)) {
    total += pieces[count].length;
    count += 1;
  }
  return count;
}

/** The text's pieces when it is long enough to be cut, cut again only from the last piece as the text grows. */
function usePieces(text: string): readonly string[] | null {
  const long = text.length > PLAIN_PIECE_CHARS;
  const [cut, setCut] = useState<PlainPieces>(() => (long ? plainTextPieces(text) : NO_PLAIN_PIECES));
  if (!long) return null;
  if (cut.text === text) return cut.pieces;
  const next = plainTextPieces(text, PLAIN_PIECE_CHARS, cut);
  setCut(next);
  return next.pieces;
}

/** The number of pieces drawn so far: the first ones at once, more at each frame until all are there. */
function useShownPieces(pieces: readonly string[] | null): number {
  const [shown, setShown] = useState(0);
  const step = useRef({ chars: 4 * MIN_STEP_CHARS, at: 0 });
  const total = pieces?.length ?? 0;
  // Text that grew into pieces while drawn keeps what it showed.
  const first = pieces ? piecesFor(pieces, 0, FIRST_CHARS) : 0;
  const drawn = Math.min(total, Math.max(shown, first));
  useEffect(() => {
    if (!pieces || drawn >= total) return;
    return nextFrame(() => {
      const now = performance.now();
      const pace = step.current;
      // The time since the last step is what drawing that step took.
      if (pace.at > 0) {
        const took = now - pace.at;
        if (took < QUICK_FRAME_MS) pace.chars = Math.min(MAX_STEP_CHARS, pace.chars * 2);
        else if (took > SLOW_FRAME_MS) pace.chars = Math.max(MIN_STEP_CHARS, Math.floor(pace.chars / 2));
      }
      pace.at = now;
      setShown(piecesFor(pieces, drawn, pace.chars));
    });
  }, [pieces, drawn, total]);
  return drawn;
}

type PlainTextProps = {
  text: string;
  className: string;
  /** Marks text drawn in place of a tree the parser has not delivered yet. */
  pending?: boolean;
};

/**
 * Text drawn as it is, with its line breaks and blanks. Short text is one
 * paragraph; long text is drawn as blocks of pieces, a few more at each
 * frame, each laid out on its own and skipped while out of view. Text with
 * lines indented deeper than a line of the pane holds is drawn unwrapped, so
 * that its indentation shows. Every character is kept, in order, in the
 * element's text.
 */
export function PlainText(props: PlainTextProps) {
  const pieces = usePieces(props.text);
  const shown = useShownPieces(pieces);
  const unwrapped = useMemo(() => indentedBeyond(props.text), [props.text]);
  const marks = props.pending ? { "data-markdown-pending": "" } : {};
  const className = unwrapped ? `${props.className} agent-plain-unwrapped` : props.className;
  if (!pieces) {
    return (
      <p className={className} {...marks}>
        {props.text}
      </p>
    );
  }
  return (
    <div className={`${className} agent-plain-pieces`} data-plain-drawn={shown < pieces.length ? "partly" : "all"} {...marks}>
      {pieces.slice(0, shown).map((piece, index) => (
        <span key={index} className="agent-plain-piece">
          {piece}
        </span>
      ))}
    </div>
  );
}

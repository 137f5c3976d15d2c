// Readies the PDF preview while the window has nothing else to do, once the
// file tree shows a PDF: the preview's own script, the PDF library and the
// shared worker. A PDF opened afterwards waits only for its file and its page;
// a window whose workspace shows no PDF never pays for the worker. Nothing here is
// required: a preview opened first loads what is still missing itself.
import { scriptLoader, type ScriptLoader } from "../../../shared/scriptLoading";
import { supportsPdfJsRuntime } from "../model/runtime";
import { loadPdfJs, sharedPdfWorker, warmUpSharedPdfWorker } from "./library";

type PdfPreviewModule = typeof import("./PdfPreview");

const IDLE_TIMEOUT_MS = 3000;
const FALLBACK_DELAY_MS = 1000;

/** The preview's script, loaded once per page; a pane draws it at once when it has loaded. */
export const pdfPreviewScript: ScriptLoader<PdfPreviewModule> = scriptLoader(() => import("./PdfPreview"));

/** Starts loading the preview's scripts and the shared worker at once, so that they load while a PDF's file is being read. */
export function startPdfPreviewLoading(): void {
  if (!supportsPdfJsRuntime()) return;
  pdfPreviewScript.load().catch(() => undefined);
  void sharedPdfWorker();
}

/** Runs `task` when the window is idle (or after a short delay where idle callbacks are missing); the result cancels it. */
function whenIdle(task: () => void): () => void {
  if (typeof window.requestIdleCallback === "function") {
    const handle = window.requestIdleCallback(task, { timeout: IDLE_TIMEOUT_MS });
    return () => window.cancelIdleCallback(handle);
  }
  const timer = window.setTimeout(task, FALLBACK_DELAY_MS);
  return () => window.clearTimeout(timer);
}

// Whether the readying has been asked for in this page (and not cancelled before it ended).
let preparing = false;

/** The performance mark set when the idle-time readying has ended, whether or not every step succeeded. */
export const PDF_PREWARM_MARK = "brackwen-pdf-prewarm";

/**
 * Starts readying the PDF preview at the next idle time: the scripts, then (at
 * the idle time after) the shared worker, which opens and draws a small
 * document once. Each step yields to the window. The result cancels what has
 * not started yet.
 */
export function preparePdfPreviewWhenIdle(): () => void {
  // Once per page: a second request while the first is under way or done has nothing to add.
  if (preparing) return () => undefined;
  preparing = true;
  let cancelled = false;
  let cancelNext: () => void = () => undefined;
  const finish = () => performance.mark(PDF_PREWARM_MARK);
  const cancelFirst = whenIdle(() => {
    if (!supportsPdfJsRuntime()) return finish();
    Promise.all([pdfPreviewScript.load(), loadPdfJs()]).then(
      () => {
        if (cancelled) return;
        cancelNext = whenIdle(() => void warmUpSharedPdfWorker().catch(() => undefined).finally(finish));
      },
      finish,
    );
  });
  return () => {
    cancelled = true;
    cancelFirst();
    cancelNext();
    // Cancelled before the worker was readied: a later request may start again.
    if (!performance.getEntriesByName(PDF_PREWARM_MARK).length) preparing = false;
  };
}


// Loading the PDF library, pointed at its module worker and at the character
// maps, fonts, colour profiles and decoders the build copies under "pdfjs/",
// so that every request stays on the page's own origin. Documents are opened
// on one worker shared by the page (see worker-slot.ts).
import { warmUpPdfBytes } from "./model/warm-up";
import { createSharedWorkerSlot } from "./model/worker-slot";

type PdfJs = typeof import("pdfjs-dist");
type PdfWorker = InstanceType<PdfJs["PDFWorker"]>;

let library: Promise<PdfJs> | null = null;

/** The address of one of the library's copied files, on the page's origin. */
export function pdfjsAssetUrl(relative: string): string {
  return new URL(`pdfjs/${relative}`, new URL(import.meta.env.BASE_URL, document.baseURI)).href;
}

/** The library, loaded once per page; a failed load is forgotten so that the next preview tries again. */
export function loadPdfJs(): Promise<PdfJs> {
  library ??= import("pdfjs-dist").then(
    (pdfjs) => {
      pdfjs.GlobalWorkerOptions.workerSrc = pdfjsAssetUrl("build/pdf.worker.min.mjs");
      return pdfjs;
    },
    (error: unknown) => {
      library = null;
      throw error;
    },
  );
  return library;
}

/** The options a document is opened with. The library never evaluates code: the page policy forbids it and nothing here needs it. */
export function pdfDocumentOptions(data: Uint8Array) {
  return {
    data,
    useSystemFonts: true,
    isEvalSupported: false,
    cMapUrl: pdfjsAssetUrl("cmaps/"),
    cMapPacked: true,
    standardFontDataUrl: pdfjsAssetUrl("standard_fonts/"),
    wasmUrl: pdfjsAssetUrl("wasm/"),
    iccUrl: pdfjsAssetUrl("iccs/"),
  };
}

/** The worker every document of the page is opened on, started on first request. */
export const sharedPdfWorker = createSharedWorkerSlot<PdfWorker>(async () => {
  const pdfjs = await loadPdfJs();
  return new pdfjs.PDFWorker();
});

/**
 * Opens a document from its base64 data on the shared worker, or on a worker
 * of its own when the shared one could not start. The decoded bytes are handed
 * to the worker without a copy; destroying the returned task ends the document
 * and leaves a shared worker running.
 */
export async function openPdfDocument(dataBase64: string) {
  const [pdfjs, worker] = await Promise.all([loadPdfJs(), sharedPdfWorker()]);
  const options = pdfDocumentOptions(base64Bytes(dataBase64));
  return pdfjs.getDocument(worker ? { ...options, worker } : options);
}

/**
 * Opens the small warm-up document on the shared worker and draws its page
 * into a detached canvas, so that the library's first-use work is done before
 * a user's document needs it. The document is closed again; the worker stays.
 */
export async function warmUpSharedPdfWorker(): Promise<void> {
  const [pdfjs, worker] = await Promise.all([loadPdfJs(), sharedPdfWorker()]);
  if (!worker) return;
  const task = pdfjs.getDocument({ ...pdfDocumentOptions(warmUpPdfBytes()), worker });
  try {
    const pdf = await task.promise;
    const page = await pdf.getPage(1);
    const viewport = page.getViewport({ scale: 1 });
    const canvas = document.createElement("canvas");
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    const context = canvas.getContext("2d");
    if (context) await page.render({ canvas: null, canvasContext: context, viewport }).promise;
    await page.getTextContent();
  } finally {
    await task.destroy();
  }
}

type Base64Decoder = (text: string) => Uint8Array<ArrayBuffer>;

/** Base64 text decoded to bytes (natively where the web view offers it). */
export function base64Bytes(text: string): Uint8Array<ArrayBuffer> {
  const native = (Uint8Array as unknown as { fromBase64?: Base64Decoder }).fromBase64;
  if (typeof native === "function") {
    try {
      return native.call(Uint8Array, text);
    } catch {
      // Text the strict native decoder refuses (line breaks, missing padding) goes the forgiving way.
    }
  }
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

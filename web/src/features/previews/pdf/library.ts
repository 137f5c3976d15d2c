// Loading the PDF library on first use, pointed at its module worker and at
// the character maps, fonts, colour profiles and decoders the build copies
// under "pdfjs/", so that every request stays on the page's own origin.
type PdfJs = typeof import("pdfjs-dist");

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

/** Base64 text decoded to bytes. */
export function base64Bytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

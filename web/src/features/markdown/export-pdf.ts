// PDF export of the rendered document: a hidden print copy of the editor's
// content, printed by the host into the chosen file, then revealed.
import "./print-fonts.css";

export const MARKDOWN_PDF_EXPORT_ROOT_CLASS = "markdown-pdf-export-root";
export const MARKDOWN_PDF_EXPORT_ACTIVE_CLASS = "markdown-pdf-export-active";
export const MARKDOWN_PDF_IMAGE_TIMEOUT_MS = 5000;
export const MARKDOWN_PDF_EXPORT_BUSY = "Another Markdown PDF export is already in progress";

/** The proposed file: the document's extension replaced by ".pdf", or ".pdf" appended when it has none. */
export function proposedMarkdownPdfPath(documentPath: string): string {
  const slash = Math.max(documentPath.lastIndexOf("/"), documentPath.lastIndexOf("\\"));
  const dot = documentPath.lastIndexOf(".");
  return dot > slash + 1 ? `${documentPath.slice(0, dot)}.pdf` : `${documentPath}.pdf`;
}

/** A chosen name without ".pdf" (any case) gets it. */
export function markdownPdfPath(chosen: string): string {
  return /\.pdf$/i.test(chosen) ? chosen : `${chosen}.pdf`;
}

const EDITING_ATTRIBUTES = ["contenteditable", "spellcheck", "draggable", "tabindex", "translate"];

/** A print copy of the rendered document: no editing attributes or selection marks, check boxes fixed. */
export function printCopyOf(source: HTMLElement): HTMLElement {
  const copy = source.cloneNode(true) as HTMLElement;
  for (const element of [copy, ...Array.from(copy.querySelectorAll<HTMLElement>("*"))]) {
    for (const name of EDITING_ATTRIBUTES) element.removeAttribute(name);
  }
  copy.querySelectorAll(".ProseMirror-selectednode").forEach((element) => element.classList.remove("ProseMirror-selectednode"));
  copy.querySelectorAll(".ProseMirror-gapcursor, .ProseMirror-separator, .ProseMirror-trailingBreak, .markdown-search-match").forEach((element) => {
    if (element.classList.contains("markdown-search-match")) element.replaceWith(...Array.from(element.childNodes));
    else element.remove();
  });
  const originals = Array.from(source.querySelectorAll<HTMLInputElement>('input[type="checkbox"]'));
  copy.querySelectorAll<HTMLInputElement>('input[type="checkbox"]').forEach((box, index) => {
    box.checked = originals[index]?.checked ?? box.checked;
    if (box.checked) box.setAttribute("checked", "");
    else box.removeAttribute("checked");
    box.disabled = true;
  });
  return copy;
}

function imageSettled(image: HTMLImageElement, timeoutMs: number): Promise<void> {
  if (image.complete) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      image.removeEventListener("load", done);
      image.removeEventListener("error", done);
      resolve();
    };
    const timer = setTimeout(done, timeoutMs);
    image.addEventListener("load", done);
    image.addEventListener("error", done);
  });
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

export type MarkdownPdfExportDeps = {
  invoke: <T>(name: string, args: Record<string, unknown>) => Promise<T>;
  document?: Document;
};

let exporting = false;

/** Whether an export is running (the toolbar button is disabled meanwhile). */
export function markdownPdfExportRunning(): boolean {
  return exporting;
}

/**
 * Prints the rendered content into the file at `path` and reveals it. Only
 * one export runs at a time; the print copy is removed in every case. A
 * failed reveal is thrown as `revealError` after the file is written.
 */
export async function exportMarkdownPdf(content: HTMLElement, path: string, deps: MarkdownPdfExportDeps): Promise<{ path: string; revealError: unknown | null }> {
  if (exporting) throw new Error(MARKDOWN_PDF_EXPORT_BUSY);
  exporting = true;
  const doc = deps.document ?? document;
  const root = doc.createElement("div");
  root.className = `${MARKDOWN_PDF_EXPORT_ROOT_CLASS} markdown-print-root markdown-rich-content`;
  try {
    root.appendChild(printCopyOf(content));
    doc.body.appendChild(root);
    doc.body.classList.add(MARKDOWN_PDF_EXPORT_ACTIVE_CLASS);
    await Promise.all(Array.from(root.querySelectorAll("img")).map((image) => imageSettled(image, MARKDOWN_PDF_IMAGE_TIMEOUT_MS)));
    await doc.fonts?.ready;
    await nextFrame();
    await nextFrame();
    await deps.invoke("export_webview_pdf", { request: { path } });
  } finally {
    root.remove();
    doc.body.classList.remove(MARKDOWN_PDF_EXPORT_ACTIVE_CLASS);
    exporting = false;
  }
  try {
    await deps.invoke("reveal_path_in_file_explorer", { path });
    return { path, revealError: null };
  } catch (error) {
    return { path, revealError: error };
  }
}

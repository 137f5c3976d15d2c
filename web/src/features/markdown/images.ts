// Images of a Markdown document: where a source points, loading local files
// as data URLs, and saving pasted clipboard images beside the document.

export const MARKDOWN_IMAGE_DATA_INVALID = "Markdown image data is invalid";
export const CLIPBOARD_IMAGE_DATA_INVALID = "Clipboard image data is invalid";

export type MarkdownImageSource = { kind: "external" } | { kind: "local"; path: string };

/**
 * Where an image source points: external when it has a scheme, starts with
 * "//" or "#"; else a file, query and fragment removed and percent-decoded,
 * absolute when it starts with a drive letter or "/", else relative to the
 * document's folder with the separator the document path uses.
 */
export function resolveMarkdownImageSource(source: string, documentPath: string): MarkdownImageSource {
  const trimmed = source.trim();
  if (/^[a-z][a-z0-9+.-]*:/i.test(trimmed) && !/^[a-z]:[\\/]/i.test(trimmed)) return { kind: "external" };
  if (trimmed.startsWith("//") || trimmed.startsWith("#")) return { kind: "external" };
  let path = trimmed.replace(/[?#].*$/, "");
  try {
    path = decodeURIComponent(path);
  } catch {
    // A stray "%" is kept as written.
  }
  if (/^[a-z]:[\\/]/i.test(path) || path.startsWith("/")) return { kind: "local", path };
  const separator = documentPath.includes("\\") && !documentPath.includes("/") ? "\\" : "/";
  const folderEnd = Math.max(documentPath.lastIndexOf("/"), documentPath.lastIndexOf("\\"));
  const folder = folderEnd >= 0 ? documentPath.slice(0, folderEnd) : "";
  return { kind: "local", path: folder === "" ? path : `${folder}${separator}${path.replace(/[\\/]/g, separator)}` };
}

/** A loaded image as a data URL; the reply must carry an image type and data. */
export function imageDataUrl(reply: { mime_type?: unknown; data_base64?: unknown }): string {
  const mime = typeof reply.mime_type === "string" ? reply.mime_type.trim().toLowerCase() : "";
  const data = typeof reply.data_base64 === "string" ? reply.data_base64 : "";
  if (!/^image\/[a-z0-9.+-]+$/.test(mime) || data === "") throw new Error(MARKDOWN_IMAGE_DATA_INVALID);
  return `data:${mime};base64,${data}`;
}

/** A clipboard image's data URL split into its type (lower-cased) and base64 data (line breaks removed). */
export function splitImageDataUrl(dataUrl: string): { mimeType: string; dataBase64: string } {
  const match = /^data:(image\/[a-z0-9.+-]+);base64,([\s\S]+)$/i.exec(dataUrl.trim());
  if (!match) throw new Error(CLIPBOARD_IMAGE_DATA_INVALID);
  const dataBase64 = match[2].replace(/[\r\n]/g, "");
  if (!/^[A-Za-z0-9+/]+=*$/.test(dataBase64)) throw new Error(CLIPBOARD_IMAGE_DATA_INVALID);
  return { mimeType: match[1].toLowerCase(), dataBase64 };
}

/** The name and type of a pasted image file: "clipboard-image-N" when unnamed, "image/png" when typeless. */
export function clipboardImageFile(file: { name: string; type: string }, position: number): { name: string; type: string } {
  return { name: file.name || `clipboard-image-${position}`, type: file.type || "image/png" };
}

export function readFileAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error(CLIPBOARD_IMAGE_DATA_INVALID));
    reader.readAsDataURL(file);
  });
}

/** An RGBA clipboard image drawn into a canvas and encoded as a PNG data URL. */
export async function rgbaImageToPngDataUrl(image: { rgbaBase64: string; width: number; height: number }): Promise<string> {
  const bytes = Uint8ClampedArray.from(atob(image.rgbaBase64), (c) => c.charCodeAt(0));
  if (image.width <= 0 || image.height <= 0 || bytes.length !== image.width * image.height * 4) throw new Error(CLIPBOARD_IMAGE_DATA_INVALID);
  const canvas = document.createElement("canvas");
  canvas.width = image.width;
  canvas.height = image.height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error(CLIPBOARD_IMAGE_DATA_INVALID);
  context.putImageData(new ImageData(bytes, image.width, image.height), 0, 0);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) throw new Error(CLIPBOARD_IMAGE_DATA_INVALID);
  return readFileAsDataUrl(blob);
}

export type SavedMarkdownImage = { path: string; relative_path: string; name: string; size: number };

/** Saves each image (a data URL) beside the document; returns the saved files in order. */
export async function saveMarkdownImages(
  dataUrls: string[],
  documentPath: string,
  invoke: <T>(name: string, args: Record<string, unknown>) => Promise<T>,
): Promise<SavedMarkdownImage[]> {
  const saved: SavedMarkdownImage[] = [];
  for (const dataUrl of dataUrls) {
    const { mimeType, dataBase64 } = splitImageDataUrl(dataUrl);
    saved.push(await invoke<SavedMarkdownImage>("save_markdown_image", { request: { document_path: documentPath, mime_type: mimeType, data_base64: dataBase64 } }));
  }
  return saved;
}

/**
 * A shown image encoded as PNG through a canvas. The image is drawn from the
 * element itself: fetching its data URL again is a connection the page policy
 * refuses, and a JPEG or GIF must become a real PNG for the clipboard.
 */
export async function shownImageToPng(image: HTMLImageElement): Promise<Blob> {
  if (!image.complete || image.naturalWidth <= 0 || image.naturalHeight <= 0) throw new Error(MARKDOWN_IMAGE_DATA_INVALID);
  const canvas = document.createElement("canvas");
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext("2d");
  if (!context) throw new Error(MARKDOWN_IMAGE_DATA_INVALID);
  context.drawImage(image, 0, 0);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) throw new Error(MARKDOWN_IMAGE_DATA_INVALID);
  return blob;
}

// The extracted content of an Office document: which of its pictures the
// stage may show, and whether there is anything to show at all.
import type { OfficePreviewImage } from "../../../workbench/documents/model/tabs";

/** Picture types the stage shows; any other picture stays a placeholder. */
export const PREVIEW_IMAGE_MIME_TYPES: ReadonlySet<string> = new Set([
  "image/png",
  "image/jpeg",
  "image/gif",
  "image/webp",
  "image/bmp",
  "image/x-icon",
]);

/** Each image id mapped to its data URL, only for images with data of a shown type. */
export function officeImageSources(images: readonly OfficePreviewImage[] | undefined): Map<string, string> {
  const sources = new Map<string, string>();
  for (const image of images ?? []) {
    const type = (image.mimeType ?? "").trim().toLowerCase();
    if (!image.dataBase64 || !PREVIEW_IMAGE_MIME_TYPES.has(type)) continue;
    sources.set(image.id, `data:${type};base64,${image.dataBase64}`);
  }
  return sources;
}

/** The office format of a tab: its own when set, else "docx". */
export function officeFormatOf(format: string | undefined): string {
  return format && format.length > 0 ? format : "docx";
}

// Images pasted into the composer. Each is read as a data URL; a paste whose
// read fails adds none of its images. At most 10 images travel with one
// message and none larger than the backend accepts; a refused image is named
// and the rest of the paste is kept.
import type { AgentImageAttachment } from "../../../../platform/bridge/records";
import { createId } from "../sessions/model";

export const MAX_IMAGES_PER_MESSAGE = 10;
export const MAX_IMAGE_BYTES = 20 * 1024 * 1024;

export function imageNameForMimeType(mimeType: string, n: number): string {
  const extension = mimeType === "image/jpeg" ? "jpg" : mimeType === "image/webp" ? "webp" : mimeType === "image/gif" ? "gif" : "png";
  return `clipboard-image-${n}.${extension}`;
}

export type ImageBlob = { type: string; size: number; name?: string };

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("unreadable")));
    reader.onerror = () => reject(reader.error ?? new Error("unreadable"));
    reader.readAsDataURL(blob);
  });
}

export async function blobToImageAttachment(
  blob: Blob & { name?: string },
  n: number,
  read: (blob: Blob) => Promise<string> = readAsDataUrl,
): Promise<AgentImageAttachment> {
  const mimeType = blob.type || "image/png";
  return {
    id: createId("image"),
    name: blob.name || imageNameForMimeType(mimeType, n),
    mimeType,
    dataUrl: await read(blob),
  };
}

/** Which images of a paste may be added next to `existing` ones, and the names of the refused. */
export function admitPastedImages<T extends ImageBlob>(
  existing: number,
  pasted: readonly T[],
): { admitted: { blob: T; n: number }[]; refused: string[] } {
  const admitted: { blob: T; n: number }[] = [];
  const refused: string[] = [];
  pasted.forEach((blob, index) => {
    const n = index + 1;
    const name = blob.name || imageNameForMimeType(blob.type || "image/png", n);
    if (blob.size > MAX_IMAGE_BYTES || existing + admitted.length >= MAX_IMAGES_PER_MESSAGE) refused.push(name);
    else admitted.push({ blob, n });
  });
  return { admitted, refused };
}

export type PasteOutcome =
  | { kind: "added"; images: AgentImageAttachment[]; refused: string[] }
  | { kind: "failed"; refused: string[] };

/** Reads the admitted images of one paste; one failed read drops them all. */
export async function readPastedImages(
  existing: number,
  files: readonly (Blob & { name?: string })[],
  read?: (blob: Blob) => Promise<string>,
): Promise<PasteOutcome> {
  const { admitted, refused } = admitPastedImages(existing, files);
  try {
    const images = await Promise.all(admitted.map(({ blob, n }) => blobToImageAttachment(blob, n, read)));
    return { kind: "added", images, refused };
  } catch {
    return { kind: "failed", refused };
  }
}

/** The image files of a paste's clipboard items. */
export function imageFilesOfClipboard(items: ArrayLike<{ kind: string; type: string; getAsFile(): File | null }>): File[] {
  return Array.from(items)
    .filter((item) => item.kind === "file" && item.type.startsWith("image/"))
    .map((item) => item.getAsFile())
    .filter((file): file is File => file !== null);
}

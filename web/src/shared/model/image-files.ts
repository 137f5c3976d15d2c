// The picture files the system knows, by the lower-cased extension of the file
// name (after its last dot, not a leading one). Each opens in the image
// preview; the attachable ones also travel to the model as attached images.
// The backend keeps the same table: the image reader's types and the agent's
// attachment rule.
import { baseName } from "./paths";

const IMAGE_TYPES = new Map<string, { attachable: boolean }>([
  ["png", { attachable: true }],
  ["jpg", { attachable: true }],
  ["jpeg", { attachable: true }],
  ["gif", { attachable: true }],
  ["webp", { attachable: true }],
  ["bmp", { attachable: false }],
  ["ico", { attachable: false }],
]);

/** The lower-cased extension of the path's file name, "" when it has none. */
export function lowercaseExtension(path: string): string {
  const name = baseName(path).toLowerCase();
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1) : "";
}

/** Whether a file with this (lower-cased) extension opens in the image preview. */
export function isImageExtension(extension: string): boolean {
  return IMAGE_TYPES.has(extension);
}

/** Whether the file is a picture the model receives as an attached image. */
export function isAttachmentImagePath(path: string): boolean {
  return IMAGE_TYPES.get(lowercaseExtension(path))?.attachable === true;
}

// Turning the cropped part of a picture into the small round avatar image.
import {
  USER_AVATAR_MAX_BYTES,
  USER_AVATAR_OUTPUT_QUALITY,
  USER_AVATAR_OUTPUT_SIZE,
  USER_AVATAR_OUTPUT_TYPE,
} from "../../workbench/profile/model/profile";

export type CropArea = { x: number; y: number; width: number; height: number };

function loadImage(dataUrl: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("Unable to load avatar image"));
    image.src = dataUrl;
  });
}

/** The area drawn into a 512-pixel circle, transparent outside it, as WebP. */
export async function createCroppedAvatarBlob(imageDataUrl: string, area: CropArea): Promise<Blob> {
  const image = await loadImage(imageDataUrl);
  const size = USER_AVATAR_OUTPUT_SIZE;
  const canvas = document.createElement("canvas");
  canvas.width = size;
  canvas.height = size;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("Unable to create avatar canvas");
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = "high";
  context.clearRect(0, 0, size, size);
  context.beginPath();
  context.arc(size / 2, size / 2, size / 2, 0, Math.PI * 2);
  context.closePath();
  context.clip();
  context.drawImage(image, area.x, area.y, area.width, area.height, 0, 0, size, size);
  const blob = await new Promise<Blob | null>((resolve) =>
    canvas.toBlob(resolve, USER_AVATAR_OUTPUT_TYPE, USER_AVATAR_OUTPUT_QUALITY),
  );
  if (!blob) throw new Error("Unable to export avatar image");
  return blob;
}

/** The cropped avatar compressed under the size limit, as a data URL. */
export async function createCompressedAvatarDataUrl(imageDataUrl: string, area: CropArea): Promise<string> {
  const blob = await createCroppedAvatarBlob(imageDataUrl, area);
  const file = new File([blob], "avatar.webp", { type: blob.type || USER_AVATAR_OUTPUT_TYPE });
  // The compressor is loaded on the first avatar saved, not with the page.
  const { default: imageCompression } = await import("browser-image-compression");
  const compressed = await imageCompression(file, {
    maxSizeMB: USER_AVATAR_MAX_BYTES / (1024 * 1024),
    maxWidthOrHeight: USER_AVATAR_OUTPUT_SIZE,
    fileType: USER_AVATAR_OUTPUT_TYPE,
    initialQuality: USER_AVATAR_OUTPUT_QUALITY,
    maxIteration: 12,
    useWebWorker: false,
  });
  return imageCompression.getDataUrlFromFile(compressed);
}

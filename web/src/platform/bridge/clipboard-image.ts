// Writing an image to the system clipboard. The page writes a PNG item
// itself; this must run inside the user's gesture (a menu click or a key).

/** Puts a PNG image on the system clipboard. */
export async function writeClipboardImage(png: Blob): Promise<void> {
  if (typeof navigator === "undefined" || !navigator.clipboard?.write || typeof ClipboardItem === "undefined") {
    throw new Error("The clipboard cannot hold images here");
  }
  const item = new ClipboardItem({ "image/png": png.type === "image/png" ? png : new Blob([png], { type: "image/png" }) });
  await navigator.clipboard.write([item]);
}

// Writing an image to the system clipboard. The page writes a PNG item
// itself; this must run inside the user's gesture (a menu click or a key).
// The picture may still be in the making (a canvas encoding it): the item is
// handed to the clipboard at once with the pending picture, since WebKit
// refuses a write that starts after the gesture's task has ended.

/** Puts a PNG image, or one still being made, on the system clipboard. */
export async function writeClipboardImage(png: Blob | Promise<Blob>): Promise<void> {
  if (typeof navigator === "undefined" || !navigator.clipboard?.write || typeof ClipboardItem === "undefined") {
    throw new Error("The clipboard cannot hold images here");
  }
  const typed = Promise.resolve(png).then((blob) => (blob.type === "image/png" ? blob : new Blob([blob], { type: "image/png" })));
  await navigator.clipboard.write([new ClipboardItem({ "image/png": typed })]);
}

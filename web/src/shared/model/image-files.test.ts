import { describe, expect, it } from "vitest";
import { isAttachmentImagePath, isImageExtension, lowercaseExtension } from "./image-files";

describe("image files", () => {
  it.each<[string, string, boolean, boolean]>([
    // path, extension, opens in the image preview, attachable to the model
    ["/w/photo.png", "png", true, true],
    ["/w/Photo.JPEG", "jpeg", true, true],
    ["/w/a.jpg", "jpg", true, true],
    ["/w/a.gif", "gif", true, true],
    ["/w/a.webp", "webp", true, true],
    ["/w/icon.bmp", "bmp", true, false],
    ["/w/favicon.ico", "ico", true, false],
    ["/w/drawing.svg", "svg", false, false],
    ["/w/notes.png.txt", "txt", false, false],
    ["/w/.png", "", false, false],
    ["/w.png/readme", "", false, false],
    ["C:\\pics\\scan.PNG", "png", true, true],
    ["", "", false, false],
  ])("%s", (path, extension, preview, attachable) => {
    expect(lowercaseExtension(path)).toBe(extension);
    expect(isImageExtension(lowercaseExtension(path))).toBe(preview);
    expect(isAttachmentImagePath(path)).toBe(attachable);
  });
});

import { describe, expect, it } from "vitest";
import { decideExternalChange, externalFileSignature, reloadedFromDisk, withDiskMetadata } from "./external-changes";
import { openedText, textTab } from "./tab-fixtures";

describe("external-change decisions", () => {
  const tab = textTab("/w/a.txt", "saved", { content: "typed", dirty: true, size: 5, modifiedMs: 1000 });
  it.each([
    ["the same version", openedText("/w/a.txt", "saved", { size: 5, modified_ms: 1000 }), undefined, "unchanged"],
    ["equal text with a new time", openedText("/w/a.txt", "saved", { size: 5, modified_ms: 2000 }), undefined, "metadata"],
    ["equal text with a new size", openedText("/w/a.txt", "saved", { size: 8, modified_ms: 1000 }), undefined, "metadata"],
    ["new text", openedText("/w/a.txt", "saved!", { modified_ms: 2000 }), undefined, "candidate"],
    ["the declined version", openedText("/w/a.txt", "saved!", { size: 6, modified_ms: 2000 }), "2000:6", "declined"],
    ["a newer time than the declined one", openedText("/w/a.txt", "saved!", { size: 6, modified_ms: 3000 }), "2000:6", "candidate"],
    ["another size than the declined one", openedText("/w/a.txt", "saved!!", { size: 7, modified_ms: 2000 }), "2000:6", "candidate"],
  ])("%s is %s", (_name, disk, ignored, expected) => {
    expect(decideExternalChange(tab, disk, ignored)).toBe(expected);
  });

  it("signs a version with its time and size", () => {
    expect(externalFileSignature({ modified_ms: 1700000000123, size: 42 })).toBe("1700000000123:42");
  });

  it("refreshes only metadata on equal text and replaces everything on reload", () => {
    const disk = openedText("/w/a.txt", "new", { size: 3, modified_ms: 9, encoding: "gbk", readonly: true });
    expect(withDiskMetadata(tab, disk)).toMatchObject({ content: "typed", dirty: true, size: 3, modifiedMs: 9, encoding: "gbk", readonly: true });
    expect(reloadedFromDisk(tab, disk)).toMatchObject({
      content: "new",
      savedContent: "new",
      dirty: false,
      revision: tab.revision + 1,
      contentVersion: tab.contentVersion + 1,
      encoding: "gbk",
    });
  });
});

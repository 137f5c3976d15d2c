import { afterEach, describe, expect, it } from "vitest";
import { installMemoryBridge, type MemoryBridge } from "../../../platform/bridge/memory-transport";
import { createMindMapDocument, serializeMindMapDocument } from "./mindmap/document";
import { pathBackedReaderFor } from "./tabs";
import { readPathBackedEditorTab } from "../read-tab";
import { openedText } from "./tab-fixtures";

let memory: MemoryBridge | null = null;
afterEach(() => {
  memory?.uninstall();
  memory = null;
});

describe("reading a path-backed tab", () => {
  it.each([
    ["/w/a.PNG", "image"],
    ["/w/a.jpeg ", "image"],
    ["/w/a.ico", "image"],
    ["/w/a.svg", "text"],
    ["/w/doc.Pdf", "pdf"],
    ["/w/sheet.xlsx", "office"],
    ["/w/old.doc", "office"],
    ["/w/old.xls", "text"],
    ["/w/Makefile", "text"],
    ["/w/.png", "text"],
  ])("%s goes through the %s reader", (path, reader) => {
    expect(pathBackedReaderFor(path)).toBe(reader);
  });

  it("opens mind map text as a mind map tab and other text with language fields; large files are read-only", async () => {
    const mindmap = serializeMindMapDocument(createMindMapDocument("plan.mind.json"));
    memory = installMemoryBridge({
      handlers: {
        open_file: (args) => {
          const path = String(args?.path);
          if (path.endsWith(".json")) return openedText(path, mindmap);
          return openedText(path, "big", { large_file: path.includes("big") });
        },
      },
    });
    await expect(readPathBackedEditorTab("/w/plan.json")).resolves.toMatchObject({ kind: "mindmap", languageId: "mindmap", readonly: false });
    await expect(readPathBackedEditorTab("/w/a.txt")).resolves.toMatchObject({
      kind: "file",
      id: "/w/a.txt",
      languageId: "plain-text",
      content: "big",
      savedContent: "big",
      readonly: false,
    });
    await expect(readPathBackedEditorTab("/w/big.log")).resolves.toMatchObject({ readonly: true, largeFile: true });
  });

  it("maps image, PDF and Office replies to their tab kinds", async () => {
    memory = installMemoryBridge({
      handlers: {
        open_image_file: () => ({ path: "/w/i.png", name: "i.png", data_base64: "AA==", mime_type: "image/png", size: 1, readonly: false, modified_ms: 7 }),
        open_pdf_file: () => ({ path: "/w/p.pdf", name: "p.pdf", data_base64: "BB==", size: 2, readonly: false, modified_ms: 8 }),
        open_office_file: () => ({
          path: "/w/o.docx", name: "o.docx", format: "docx", markdown: "# T", truncated: false,
          images: [{ id: "1", mime_type: "image/png", data_base64: "CC==" }], images_incomplete: false, size: 3, modified_ms: 9,
        }),
      },
    });
    await expect(readPathBackedEditorTab("/w/i.png")).resolves.toMatchObject({ kind: "image", imageMimeType: "image/png", modifiedMs: 7 });
    await expect(readPathBackedEditorTab("/w/p.pdf")).resolves.toMatchObject({ kind: "pdf", pdfDataBase64: "BB==", languageName: "PDF" });
    await expect(readPathBackedEditorTab("/w/o.docx")).resolves.toMatchObject({
      kind: "office",
      languageId: "docx",
      languageName: "DOCX",
      officePreviewImages: [{ id: "1", mimeType: "image/png", dataBase64: "CC==" }],
    });
  });
});

// Reading a path-backed tab from disk through the command its file type needs.
import { openFile, openImageFile, openOfficeFile, openPdfFile } from "../../platform/bridge/commands";
import { startPaneKindLoading } from "./model/pane-loading";
import { baseTab, pathBackedReaderFor, tabFromOpenedTextFile, type EditorTab } from "./model/tabs";

/** Reads a file into a new tab through the command its type needs. */
export async function readPathBackedEditorTab(path: string): Promise<EditorTab> {
  switch (pathBackedReaderFor(path)) {
    case "image": {
      const file = await openImageFile({ path });
      return {
        ...baseTab(file.path, file.name),
        kind: "image",
        languageId: "image",
        languageName: "Image",
        readonly: true,
        size: file.size,
        modifiedMs: file.modified_ms,
        imageDataBase64: file.data_base64,
        imageMimeType: file.mime_type,
      };
    }
    case "pdf": {
      // The preview's scripts and worker load while the file is read.
      startPaneKindLoading("pdf");
      const file = await openPdfFile({ path });
      return {
        ...baseTab(file.path, file.name),
        kind: "pdf",
        languageId: "pdf",
        languageName: "PDF",
        size: file.size,
        modifiedMs: file.modified_ms,
        pdfDataBase64: file.data_base64,
      };
    }
    case "office": {
      const file = await openOfficeFile({ path });
      return {
        ...baseTab(file.path, file.name),
        kind: "office",
        languageId: file.format,
        languageName: file.format.toUpperCase(),
        size: file.size,
        modifiedMs: file.modified_ms,
        officeFormat: file.format,
        officePreviewMarkdown: file.markdown,
        officePreviewTruncated: file.truncated,
        officePreviewImages: file.images.map((image) => ({ id: image.id, mimeType: image.mime_type, dataBase64: image.data_base64 })),
        officePreviewImagesIncomplete: file.images_incomplete,
      };
    }
    case "text":
      // The editor's scripts load while the file is read.
      startPaneKindLoading("file");
      return tabFromOpenedTextFile(await openFile({ path }));
  }
}

// The editor tab record, and which reader a path-backed tab needs by file type.
import type { OpenedTextFile } from "../../../platform/bridge/records";
import { isImageExtension, lowercaseExtension } from "../../../shared/model/image-files";
import { isMindMapDocumentContent } from "./mindmap/document";
import { activeLanguageProfiles, languageFields, PLAIN_TEXT_LANGUAGE_ID, resolveLanguageProfile } from "./languages";

export type EditorTabKind = "file" | "mindmap" | "image" | "pdf" | "office" | "web" | "diff" | "plugin";
export type TextEncoding = "utf-8" | "utf-8-bom" | "gbk";

export type PluginEditorRef = { pluginId: string; pluginName: string; view: string; configuration: unknown };
export type OfficePreviewImage = { id: string; mimeType: string; dataBase64: string };

export type EditorTab = {
  kind?: EditorTabKind;
  id: string;
  path: string;
  name: string;
  revision: number;
  contentVersion: number;
  languageId: string;
  languageName: string;
  treeSitterGrammar: string | null;
  content: string;
  savedContent: string;
  encoding: TextEncoding;
  dirty: boolean;
  readonly: boolean;
  largeFile: boolean;
  chunkStart: number;
  chunkEnd: number;
  size: number;
  modifiedMs: number;
  pdfDataBase64?: string;
  imageDataBase64?: string;
  imageMimeType?: string;
  officeFormat?: string;
  officePreviewMarkdown?: string;
  officePreviewTruncated?: boolean;
  officePreviewImages?: OfficePreviewImage[];
  officePreviewImagesIncomplete?: boolean;
  sourcePath?: string;
  sourceName?: string;
  diffStatus?: string;
  pluginEditor?: PluginEditorRef;
};

export type LanguageFields = Pick<EditorTab, "languageId" | "languageName" | "treeSitterGrammar">;

/** The language of a text tab from the active language profiles (built-in and plugin ones). */
export function languageFieldsFor(path: string, text: string): LanguageFields {
  return languageFields(resolveLanguageProfile(path, activeLanguageProfiles(), text));
}

const PATH_BACKED_KINDS = new Set<EditorTabKind | undefined>([undefined, "file", "mindmap", "image", "pdf", "office"]);

/** Tabs that stand for a file on disk and are remembered with the workspace. */
export function isPathBackedTab(tab: Pick<EditorTab, "kind">): boolean {
  return PATH_BACKED_KINDS.has(tab.kind);
}

/** Tabs whose content is text the user edits: plain files and mind maps. */
export function isTextualTab(tab: Pick<EditorTab, "kind">): boolean {
  return tab.kind === undefined || tab.kind === "file" || tab.kind === "mindmap";
}

/** A Markdown text tab that is not a large file opens as a rich preview. */
export function isPreviewableMarkdownTab(tab: Pick<EditorTab, "kind" | "languageId" | "largeFile">): boolean {
  return (tab.kind === undefined || tab.kind === "file") && tab.languageId === "markdown" && !tab.largeFile;
}

export function normalizeTextEncoding(value: unknown): TextEncoding | null {
  return value === "utf-8" || value === "utf-8-bom" || value === "gbk" ? value : null;
}

const OFFICE_EXTENSIONS = new Set(["doc", "docx", "xlsx", "pptx"]);

export type PathBackedReader = "image" | "pdf" | "office" | "text";

/** Which command reads the path, from its trimmed, lower-cased extension. */
export function pathBackedReaderFor(path: string): PathBackedReader {
  const extension = lowercaseExtension(path.trim());
  if (isImageExtension(extension)) return "image";
  if (extension === "pdf") return "pdf";
  if (OFFICE_EXTENSIONS.has(extension)) return "office";
  return "text";
}

/** An empty, read-only plain-text tab for `path`, which the openers fill in. */
export function baseTab(path: string, name: string): EditorTab {
  return {
    id: path,
    path,
    name,
    revision: 0,
    contentVersion: 0,
    languageId: PLAIN_TEXT_LANGUAGE_ID,
    languageName: "Plain Text",
    treeSitterGrammar: null,
    content: "",
    savedContent: "",
    encoding: "utf-8",
    dirty: false,
    readonly: true,
    largeFile: false,
    chunkStart: 0,
    chunkEnd: 0,
    size: 0,
    modifiedMs: 0,
  };
}

/** The disk metadata of an opened text file, as tab fields. */
export function textFileMetadata(file: OpenedTextFile): Pick<
  EditorTab,
  "name" | "encoding" | "readonly" | "largeFile" | "chunkStart" | "chunkEnd" | "size" | "modifiedMs"
> {
  return {
    name: file.name,
    encoding: normalizeTextEncoding(file.encoding) ?? "utf-8",
    readonly: file.readonly || file.large_file,
    largeFile: file.large_file,
    chunkStart: file.chunk_start,
    chunkEnd: file.chunk_end,
    size: file.size,
    modifiedMs: file.modified_ms,
  };
}

/** A text or mind map tab from an opened text file. */
export function tabFromOpenedTextFile(file: OpenedTextFile): EditorTab {
  const mindmap = isMindMapDocumentContent(file.contents);
  return {
    ...baseTab(file.path, file.name),
    ...textFileMetadata(file),
    ...(mindmap
      ? { kind: "mindmap" as const, languageId: "mindmap", languageName: "Mind Map", treeSitterGrammar: null }
      : { kind: "file" as const, ...languageFieldsFor(file.path, file.contents) }),
    content: file.contents,
    savedContent: file.contents,
  };
}

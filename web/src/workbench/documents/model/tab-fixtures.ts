// A text tab with plain defaults for the tests of the editor state.
import { tabFromOpenedTextFile, type EditorTab } from "./tabs";
import type { OpenedTextFile } from "../../../platform/bridge/records";

export function openedText(path: string, contents: string, fields: Partial<OpenedTextFile> = {}): OpenedTextFile {
  return {
    path,
    name: path.split("/").pop()!,
    contents,
    encoding: "utf-8",
    size: contents.length,
    readonly: false,
    large_file: false,
    chunk_start: 0,
    chunk_end: contents.length,
    modified_ms: 1000,
    ...fields,
  };
}

export function textTab(path: string, contents = "text", fields: Partial<EditorTab> = {}): EditorTab {
  return { ...tabFromOpenedTextFile(openedText(path, contents)), ...fields };
}

// Deciding what a disk version of an open file means for its tab: nothing,
// fresh metadata, a version the user already declined, or a reload question.
import type { OpenedTextFile } from "../../../platform/bridge/records";
import { isTextualTab, languageFieldsFor, textFileMetadata, type EditorTab } from "./tabs";

export const EXTERNAL_CHANGE_CHECK_INTERVAL_MS = 5000;

export function externalFileSignature(file: Pick<OpenedTextFile, "modified_ms" | "size">): string {
  return `${file.modified_ms}:${file.size}`;
}

export type ExternalChangeDecision = "unchanged" | "metadata" | "declined" | "candidate";

/** Tabs the check reads again: text and mind map tabs that are not large files. */
export function needsExternalChangeCheck(tab: EditorTab): boolean {
  return isTextualTab(tab) && !tab.largeFile;
}

export function decideExternalChange(
  tab: EditorTab,
  disk: OpenedTextFile,
  ignoredSignature: string | undefined,
): ExternalChangeDecision {
  if (disk.contents === tab.savedContent) {
    return disk.modified_ms !== tab.modifiedMs || disk.size !== tab.size ? "metadata" : "unchanged";
  }
  return ignoredSignature === externalFileSignature(disk) ? "declined" : "candidate";
}

/** The tab with the disk version's metadata; the text stays. */
export function withDiskMetadata(tab: EditorTab, disk: OpenedTextFile): EditorTab {
  return { ...tab, ...textFileMetadata(disk) };
}

/** The tab reloaded from disk: clean, with counters raised so editors resynchronise. */
export function reloadedFromDisk(tab: EditorTab, disk: OpenedTextFile): EditorTab {
  const next: EditorTab = {
    ...tab,
    ...textFileMetadata(disk),
    content: disk.contents,
    savedContent: disk.contents,
    dirty: false,
    revision: tab.revision + 1,
    contentVersion: tab.contentVersion + 1,
  };
  return tab.kind === "mindmap" ? next : { ...next, ...languageFieldsFor(tab.path, disk.contents) };
}

/** The tab after a patch or restore wrote new contents to its file. */
export function replacedFromAgent(
  tab: EditorTab,
  change: { contents: string; encoding: string; size?: number; modifiedMs: number },
): EditorTab {
  return {
    ...tab,
    content: change.contents,
    savedContent: change.contents,
    encoding: change.encoding === "utf-8-bom" || change.encoding === "gbk" ? change.encoding : "utf-8",
    size: change.size ?? tab.size,
    modifiedMs: change.modifiedMs,
    dirty: false,
    revision: tab.revision + 1,
    contentVersion: tab.contentVersion + 1,
  };
}

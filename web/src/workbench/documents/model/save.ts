// Saving a tab: which tabs can be saved, what Ctrl+S is, and the tab record
// after `save_file` answered.
import type { SavedFileInfo } from "../../../platform/bridge/records";
import { baseName } from "../../../shared/model/paths";
import { languageFieldsFor, type EditorTab } from "./tabs";

/** Read-only kinds (web, diff, PDF, image, Office) and large files are never saved. */
export function canSaveTab(tab: EditorTab | null | undefined): tab is EditorTab {
  if (!tab || tab.readonly || tab.largeFile) return false;
  return tab.kind === undefined || tab.kind === "file" || tab.kind === "mindmap" || tab.kind === "plugin";
}

/** Ctrl+S (or Cmd+S) without Alt and Shift. */
export function isSaveShortcut(event: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "s";
}

/** Ctrl+\ without Alt and Shift: split the active tab to the right. */
export function isSplitShortcut(event: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key === "\\";
}

/** The tab once `save_file` wrote `text`: at the returned path, clean, whole. */
export function savedTab(tab: EditorTab, text: string, reply: SavedFileInfo): EditorTab {
  const moved = reply.path !== tab.path;
  const isText = tab.kind === undefined || tab.kind === "file";
  return {
    ...tab,
    id: reply.path,
    path: reply.path,
    name: moved ? baseName(reply.path) : tab.name,
    ...(isText ? languageFieldsFor(reply.path, text) : {}),
    content: text,
    savedContent: text,
    contentVersion: text !== tab.content ? tab.contentVersion + 1 : tab.contentVersion,
    dirty: false,
    largeFile: false,
    chunkStart: 0,
    chunkEnd: reply.size,
    size: reply.size,
    modifiedMs: reply.modified_ms,
  };
}

// Bringing back a workspace's editor from its memory entry: each remembered
// path read as a tab in order (newer drafts taken without asking), failures
// dropped from the layout, and the selection chosen.
import { isPathInside, pathsEqual } from "../../../shared/model/paths";
import {
  createInitialEditorLayout,
  normalizeMarkdownViewModes,
  removeTabsFromLayout,
  type EditorLayoutState,
} from "../../documents/model/editor-layout";
import type { DraftMap } from "../../documents/model/drafts";
import { isPreviewableMarkdownTab, isTextualTab, type EditorTab } from "../../documents/model/tabs";
import { readPathBackedEditorTab } from "../../documents/read-tab";
import type { WorkspaceMemoryEntry } from "./memory";

export type RestoredEditor = { tabs: EditorTab[]; layout: EditorLayoutState; selectedPath: string | null };

/** A text tab with a draft newer than its file takes the draft's text and is dirty. */
export function withNewerDraft(tab: EditorTab, drafts: DraftMap): EditorTab {
  const draft = drafts[tab.path];
  if (!draft || !isTextualTab(tab) || tab.largeFile || draft.updatedAt <= tab.modifiedMs || draft.content === tab.savedContent) {
    return tab;
  }
  return { ...tab, content: draft.content, dirty: true, contentVersion: tab.contentVersion + 1 };
}

export async function restoreWorkspaceEditor(
  root: string,
  entry: WorkspaceMemoryEntry | null,
  drafts: DraftMap,
  read: (path: string) => Promise<EditorTab> = readPathBackedEditorTab,
): Promise<RestoredEditor> {
  if (!entry || entry.openPaths.length === 0) {
    const selected = entry?.selectedPath ?? null;
    return {
      tabs: [],
      layout: createInitialEditorLayout(),
      selectedPath: selected !== null && isPathInside(selected, root) ? selected : null,
    };
  }
  const tabs: EditorTab[] = [];
  const failed: string[] = [];
  for (const path of entry.openPaths) {
    try {
      tabs.push(withNewerDraft(await read(path), drafts));
    } catch {
      failed.push(path);
    }
  }
  if (tabs.length === 0) {
    return {
      tabs: [],
      layout: createInitialEditorLayout(),
      selectedPath: entry.selectedPath !== null && pathsEqual(entry.selectedPath, root) ? root : null,
    };
  }
  const byId = new Map(tabs.map((tab) => [tab.id, tab]));
  const layout = normalizeMarkdownViewModes(removeTabsFromLayout(entry.editorLayout, failed), (id) => {
    const tab = byId.get(id);
    return tab !== undefined && isPreviewableMarkdownTab(tab);
  });
  const selected = entry.selectedPath;
  const selectedPath =
    selected !== null && (pathsEqual(selected, root) || tabs.some((tab) => pathsEqual(tab.path, selected)))
      ? selected
      : tabs[tabs.length - 1].path;
  return { tabs, layout, selectedPath };
}

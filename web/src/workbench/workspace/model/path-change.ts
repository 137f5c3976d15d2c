// Applying a renamed or moved entry to what the workbench holds: tab paths and
// ids, the layout's tab ids, the selection and the recent lists.
import type { FileTreeEntry } from "../../../platform/bridge/records";
import { pathsEqual, rewritePathUnder } from "../../../shared/model/paths";
import { renameEditorLayoutTabIds, type EditorLayoutState } from "../../documents/model/editor-layout";
import { isPathBackedTab, languageFieldsFor, type EditorTab } from "../../documents/model/tabs";
import { rewriteRecentList } from "./memory";

export type PathChangeState = {
  tabs: EditorTab[];
  layout: EditorLayoutState;
  selectedPath: string | null;
  recentFiles: string[];
  recentWorkspaces: string[];
};

export type PathChangeResult = PathChangeState & { renamedTabIds: [string, string][] };

export function applyPathChange(state: PathChangeState, from: string, entry: FileTreeEntry): PathChangeResult {
  const renamedTabIds: [string, string][] = [];
  const tabs = state.tabs.map((tab) => {
    if (!isPathBackedTab(tab)) return tab;
    const path = rewritePathUnder(tab.path, from, entry.path);
    if (path === null) return tab;
    const id = tab.id === tab.path ? path : tab.id;
    if (id !== tab.id) renamedTabIds.push([tab.id, id]);
    const name = pathsEqual(tab.path, from) ? entry.name : tab.name;
    const next: EditorTab = { ...tab, path, id, name };
    return tab.kind === "file" || tab.kind === undefined ? { ...next, ...languageFieldsFor(path, tab.content) } : next;
  });
  const idMap = new Map(renamedTabIds);
  const selectedPath =
    state.selectedPath === null ? null : (rewritePathUnder(state.selectedPath, from, entry.path) ?? state.selectedPath);
  return {
    tabs,
    layout: renameEditorLayoutTabIds(state.layout, (id) => idMap.get(id) ?? id),
    selectedPath,
    recentFiles: rewriteRecentList(state.recentFiles, from, entry.path),
    recentWorkspaces: rewriteRecentList(state.recentWorkspaces, from, entry.path),
    renamedTabIds,
  };
}

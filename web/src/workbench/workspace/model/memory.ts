// The workspace memory (open tabs, layout and selection per workspace) and the
// recent lists, as stored in local storage. Reading sanitises every field.
import { pathsEqual, rewritePathUnder } from "../../../shared/model/paths";
import { isPlainObject, readStoredJson, writeStoredJson } from "../../../platform/storage";
import { normalizeWorkspacePath } from "./workspaceKey";
import { createInitialEditorLayout, sanitizeEditorLayout, type EditorLayoutState } from "../../documents/model/editor-layout";

export const WORKSPACE_MEMORY_KEY = "brackwen.workspaceMemory";
export const RECENT_FILES_KEY = "brackwen.recentFiles";
export const RECENT_WORKSPACES_KEY = "brackwen.recentWorkspaces";
export const RECENT_FILES_LIMIT = 10;
export const RECENT_WORKSPACES_LIMIT = 10;

export type WorkspaceMemoryEntry = {
  workspacePath: string;
  selectedPath: string | null;
  openPaths: string[];
  editorLayout: EditorLayoutState;
  updatedAt: number;
};

export type WorkspaceMemory = {
  version: 1;
  workspacePath: string | null;
  selectedPath: string | null;
  openPaths: string[];
  editorLayout: EditorLayoutState;
  workspaces: Record<string, WorkspaceMemoryEntry>;
  updatedAt: number;
};

/** The memory key of a workspace: the same key the agent sessions use; none for a blank path. */
export function workspaceMemoryKey(path: string | null | undefined): string | null {
  return normalizeWorkspacePath(path);
}

function readPath(value: unknown): string | null {
  return typeof value === "string" && value.length > 0 ? value : null;
}

function readPaths(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return [...new Set(value.filter((item): item is string => typeof item === "string" && item.length > 0))];
}

function readTime(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function readEntry(value: Record<string, unknown>, workspacePath: string): WorkspaceMemoryEntry {
  const openPaths = readPaths(value.openPaths);
  return {
    workspacePath,
    selectedPath: readPath(value.selectedPath),
    openPaths,
    editorLayout: sanitizeEditorLayout(value.editorLayout, openPaths),
    updatedAt: readTime(value.updatedAt),
  };
}

/** Reads a stored memory value; anything but version 1 is absent. */
export function sanitizeWorkspaceMemory(value: unknown): WorkspaceMemory | null {
  if (!isPlainObject(value) || value.version !== 1) return null;
  const top = readEntry(value, "");
  const workspacePath = readPath(value.workspacePath);
  const workspaces: Record<string, WorkspaceMemoryEntry> = {};
  if (isPlainObject(value.workspaces)) {
    for (const [key, entry] of Object.entries(value.workspaces)) {
      if (!isPlainObject(entry)) continue;
      const path = readPath(entry.workspacePath);
      const entryKey = workspaceMemoryKey(path);
      if (path === null || entryKey === null) continue;
      workspaces[entryKey === key ? key : entryKey] = readEntry(entry, path);
    }
  }
  const key = workspaceMemoryKey(workspacePath);
  if (workspacePath !== null && key !== null && !(key in workspaces)) {
    workspaces[key] = { ...top, workspacePath };
  }
  return {
    version: 1,
    workspacePath,
    selectedPath: top.selectedPath,
    openPaths: top.openPaths,
    editorLayout: top.editorLayout,
    workspaces,
    updatedAt: top.updatedAt,
  };
}

export function readWorkspaceMemory(): WorkspaceMemory | null {
  return sanitizeWorkspaceMemory(readStoredJson(WORKSPACE_MEMORY_KEY));
}

export function workspaceMemoryEntry(memory: WorkspaceMemory | null, path: string): WorkspaceMemoryEntry | null {
  const key = workspaceMemoryKey(path);
  return key === null ? null : (memory?.workspaces[key] ?? null);
}

/** The workspace to open at start-up, in order of preference; null opens nothing. */
export function startupRestoreTarget(
  startupPath: string | null,
  memory: WorkspaceMemory | null,
  recentWorkspaces: readonly string[],
): string | null {
  if (startupPath) return startupPath;
  if (memory?.workspacePath) return memory.workspacePath;
  let newest: WorkspaceMemoryEntry | null = null;
  for (const entry of Object.values(memory?.workspaces ?? {})) {
    if (!newest || entry.updatedAt > newest.updatedAt) newest = entry;
  }
  return newest?.workspacePath ?? recentWorkspaces[0] ?? null;
}

export type WorkspaceSnapshotState = {
  workspacePath: string | null;
  selectedPath: string | null;
  openPaths: string[];
  editorLayout: EditorLayoutState;
};

/** The layout reduced to the remembered paths. */
function reducedLayout(layout: EditorLayoutState, openPaths: readonly string[]): EditorLayoutState {
  return openPaths.length === 0 ? createInitialEditorLayout() : sanitizeEditorLayout(layout, openPaths);
}

/** The next memory: new top-level fields and the current workspace's entry; other entries carried over. */
export function createWorkspaceMemorySnapshot(
  previous: WorkspaceMemory | null,
  state: WorkspaceSnapshotState,
  now: number,
): WorkspaceMemory {
  const openPaths = [...new Set(state.openPaths)];
  const editorLayout = reducedLayout(state.editorLayout, openPaths);
  const workspaces = { ...(previous?.workspaces ?? {}) };
  const key = workspaceMemoryKey(state.workspacePath);
  if (state.workspacePath !== null && key !== null) {
    workspaces[key] = {
      workspacePath: state.workspacePath,
      selectedPath: state.selectedPath,
      openPaths,
      editorLayout,
      updatedAt: now,
    };
  }
  return {
    version: 1,
    workspacePath: state.workspacePath,
    selectedPath: state.selectedPath,
    openPaths,
    editorLayout,
    workspaces,
    updatedAt: now,
  };
}

export function writeWorkspaceMemory(memory: WorkspaceMemory): boolean {
  return writeStoredJson(WORKSPACE_MEMORY_KEY, memory);
}

function readStringList(key: string): string[] {
  const value = readStoredJson(key);
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string" && item.trim().length > 0) : [];
}

/** Recent workspaces: strings only, no blanks, no duplicates, at most ten. */
export function readRecentWorkspaces(): string[] {
  const result: string[] = [];
  for (const path of readStringList(RECENT_WORKSPACES_KEY)) {
    if (!result.some((known) => pathsEqual(known, path))) result.push(path);
  }
  return result.slice(0, RECENT_WORKSPACES_LIMIT);
}

export function readRecentFiles(): string[] {
  return [...new Set(readStringList(RECENT_FILES_KEY))].slice(0, RECENT_FILES_LIMIT);
}

/** The list with `path` at the front; equal paths (by `same`) removed. */
export function pushRecent(
  list: readonly string[],
  path: string,
  limit: number,
  same: (a: string, b: string) => boolean = (a, b) => a === b,
): string[] {
  return [path, ...list.filter((item) => !same(item, path))].slice(0, limit);
}

/** Paths under `from` rewritten to lie under `to`, duplicates merged. */
export function rewriteRecentList(list: readonly string[], from: string, to: string): string[] {
  return [...new Set(list.map((item) => rewritePathUnder(item, from, to) ?? item))];
}

/** The list without `path` and whatever lies under it. */
export function removeRecentUnder(list: readonly string[], path: string): string[] {
  return list.filter((item) => rewritePathUnder(item, path, path) === null);
}

export function writeRecentFiles(list: readonly string[]): void {
  writeStoredJson(RECENT_FILES_KEY, list);
}

export function writeRecentWorkspaces(list: readonly string[]): void {
  writeStoredJson(RECENT_WORKSPACES_KEY, list);
}

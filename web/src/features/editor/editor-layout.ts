// The editor layout record: a tree of splits whose leaves are editor groups,
// each with its tab order, active tab and Markdown view modes. Reading a
// stored layout, removing tabs with pruning, and rewriting tab ids live here.
import { isPlainObject } from "../../shared/storage";

export const ROOT_EDITOR_GROUP_ID = "editor-group-root";

export type EditorSplitOrientation = "row" | "column";
export type StoredViewMode = "markdownPreview" | "markdownSource";

export type EditorLayoutNode =
  | { kind: "group"; groupId: string }
  | { kind: "split"; orientation: EditorSplitOrientation; children: EditorLayoutNode[]; sizes: number[] };

export type EditorGroup = {
  id: string;
  tabIds: string[];
  activeTabId: string | null;
  viewModes: Record<string, StoredViewMode>;
};

export type EditorLayoutState = {
  layout: EditorLayoutNode;
  groups: Record<string, EditorGroup>;
  activeGroupId: string;
};

export function createInitialEditorLayout(): EditorLayoutState {
  return {
    layout: { kind: "group", groupId: ROOT_EDITOR_GROUP_ID },
    groups: { [ROOT_EDITOR_GROUP_ID]: { id: ROOT_EDITOR_GROUP_ID, tabIds: [], activeTabId: null, viewModes: {} } },
    activeGroupId: ROOT_EDITOR_GROUP_ID,
  };
}

/** Group ids of the tree in reading order. */
export function editorLayoutGroupIds(node: EditorLayoutNode): string[] {
  return node.kind === "group" ? [node.groupId] : node.children.flatMap(editorLayoutGroupIds);
}

/** The first group of the tree; a tree without one is a broken layout. */
export function firstEditorGroupId(node: EditorLayoutNode): string {
  const first = editorLayoutGroupIds(node)[0];
  if (first === undefined) throw new Error("Editor layout must contain at least one group");
  return first;
}

/** Every tab id any group shows. */
export function editorLayoutTabIds(state: EditorLayoutState): Set<string> {
  return new Set(Object.values(state.groups).flatMap((group) => group.tabIds));
}

/** Split sizes survive when their count matches and one is positive; bad values read as 0. */
export function sanitizeSplitSizes(sizes: unknown, count: number): number[] {
  if (Array.isArray(sizes) && sizes.length === count) {
    const read = sizes.map((size) => (typeof size === "number" && Number.isFinite(size) && size > 0 ? size : 0));
    if (read.some((size) => size > 0)) return read;
  }
  return Array.from({ length: count }, () => 1);
}

function readNode(value: unknown, seen: Set<string>): EditorLayoutNode | null {
  if (!isPlainObject(value)) return null;
  if (value.kind === "group") {
    if (typeof value.groupId !== "string" || value.groupId.length === 0 || seen.has(value.groupId)) return null;
    seen.add(value.groupId);
    return { kind: "group", groupId: value.groupId };
  }
  if (value.kind !== "split" || (value.orientation !== "row" && value.orientation !== "column")) return null;
  if (!Array.isArray(value.children) || value.children.length === 0) return null;
  const children: EditorLayoutNode[] = [];
  for (const child of value.children) {
    const node = readNode(child, seen);
    if (!node) return null;
    children.push(node);
  }
  return { kind: "split", orientation: value.orientation, children, sizes: sanitizeSplitSizes(value.sizes, children.length) };
}

function singleGroupLayout(tabIds: string[]): EditorLayoutState {
  const state = createInitialEditorLayout();
  state.groups[ROOT_EDITOR_GROUP_ID] = {
    id: ROOT_EDITOR_GROUP_ID,
    tabIds,
    activeTabId: tabIds.length > 0 ? tabIds[tabIds.length - 1] : null,
    viewModes: {},
  };
  return state;
}

/** Reads a stored layout against the paths that are open. */
export function sanitizeEditorLayout(value: unknown, openPaths: readonly string[]): EditorLayoutState {
  if (openPaths.length === 0 || !isPlainObject(value)) return createInitialEditorLayout();
  const open = new Set(openPaths);
  const layout = readNode(value.layout, new Set());
  const storedGroups = isPlainObject(value.groups) ? value.groups : null;
  if (!layout || !storedGroups) return singleGroupLayout([...open]);
  const groups: Record<string, EditorGroup> = {};
  for (const id of editorLayoutGroupIds(layout)) {
    const stored = isPlainObject(storedGroups[id]) ? storedGroups[id] : {};
    const tabIds = Array.isArray(stored.tabIds)
      ? [...new Set(stored.tabIds.filter((tabId): tabId is string => typeof tabId === "string" && open.has(tabId)))]
      : [];
    const active =
      typeof stored.activeTabId === "string" && tabIds.includes(stored.activeTabId)
        ? stored.activeTabId
        : (tabIds[tabIds.length - 1] ?? null);
    const viewModes: Record<string, StoredViewMode> = {};
    if (isPlainObject(stored.viewModes)) {
      for (const [tabId, mode] of Object.entries(stored.viewModes)) {
        if (tabIds.includes(tabId) && (mode === "markdownPreview" || mode === "markdownSource")) viewModes[tabId] = mode;
      }
    }
    groups[id] = { id, tabIds, activeTabId: active, viewModes };
  }
  const activeGroupId =
    typeof value.activeGroupId === "string" && value.activeGroupId in groups ? value.activeGroupId : firstEditorGroupId(layout);
  return { layout, groups, activeGroupId };
}

function pruneNode(node: EditorLayoutNode, keep: (groupId: string) => boolean): EditorLayoutNode | null {
  if (node.kind === "group") return keep(node.groupId) ? node : null;
  const children: EditorLayoutNode[] = [];
  const sizes: number[] = [];
  node.children.forEach((child, index) => {
    const pruned = pruneNode(child, keep);
    if (pruned) {
      children.push(pruned);
      sizes.push(node.sizes[index]);
    }
  });
  if (children.length === 0) return null;
  if (children.length === 1) return children[0];
  return { ...node, children, sizes: sanitizeSplitSizes(sizes, children.length) };
}

/** Drops groups without tabs; the first group stays when all are empty. */
export function pruneEditorLayout(state: EditorLayoutState): EditorLayoutState {
  const first = editorLayoutGroupIds(state.layout)[0] ?? ROOT_EDITOR_GROUP_ID;
  const pruned = pruneNode(state.layout, (id) => (state.groups[id]?.tabIds.length ?? 0) > 0);
  const layout = pruned ?? { kind: "group" as const, groupId: first };
  const ids = editorLayoutGroupIds(layout);
  const groups: Record<string, EditorGroup> = {};
  for (const id of ids) groups[id] = state.groups[id] ?? { id, tabIds: [], activeTabId: null, viewModes: {} };
  const activeGroupId = ids.includes(state.activeGroupId) ? state.activeGroupId : ids[0];
  return { layout, groups, activeGroupId };
}

function withoutTab(group: EditorGroup, tabId: string): EditorGroup {
  const index = group.tabIds.indexOf(tabId);
  if (index < 0) return group;
  const tabIds = group.tabIds.filter((id) => id !== tabId);
  const viewModes = { ...group.viewModes };
  delete viewModes[tabId];
  const activeTabId =
    group.activeTabId !== tabId ? group.activeTabId : (tabIds[index] ?? tabIds[tabIds.length - 1] ?? null);
  return { ...group, tabIds, activeTabId, viewModes };
}

/** Takes a tab out of one group (its neighbour becomes active) and prunes. */
export function removeTabFromGroup(state: EditorLayoutState, groupId: string, tabId: string): EditorLayoutState {
  const group = state.groups[groupId];
  if (!group) return state;
  return pruneEditorLayout({ ...state, groups: { ...state.groups, [groupId]: withoutTab(group, tabId) } });
}

/** Takes the tabs out of every group and prunes. */
export function removeTabsFromLayout(state: EditorLayoutState, tabIds: Iterable<string>): EditorLayoutState {
  const remove = new Set(tabIds);
  if (remove.size === 0) return state;
  const groups: Record<string, EditorGroup> = {};
  for (const [id, group] of Object.entries(state.groups)) {
    let next = group;
    for (const tabId of remove) next = withoutTab(next, tabId);
    groups[id] = next;
  }
  return pruneEditorLayout({ ...state, groups });
}

/** Adds a tab at the end of a group (if absent), activates it there and focuses the group. */
export function appendTabToGroup(state: EditorLayoutState, groupId: string, tabId: string): EditorLayoutState {
  const id = state.groups[groupId] ? groupId : state.groups[state.activeGroupId] ? state.activeGroupId : firstEditorGroupId(state.layout);
  const group = state.groups[id] ?? { id, tabIds: [], activeTabId: null, viewModes: {} };
  const viewModes = { ...group.viewModes };
  delete viewModes[tabId];
  const tabIds = group.tabIds.includes(tabId) ? group.tabIds : [...group.tabIds, tabId];
  return { ...state, groups: { ...state.groups, [id]: { ...group, tabIds, activeTabId: tabId, viewModes } }, activeGroupId: id };
}

/** Rewrites tab ids through `rename` (ids it maps to themselves stay). */
export function renameEditorLayoutTabIds(state: EditorLayoutState, rename: (tabId: string) => string): EditorLayoutState {
  let changed = false;
  const groups: Record<string, EditorGroup> = {};
  for (const [id, group] of Object.entries(state.groups)) {
    const map = (tabId: string) => {
      const next = rename(tabId);
      if (next !== tabId) changed = true;
      return next;
    };
    const viewModes: Record<string, StoredViewMode> = {};
    for (const [tabId, mode] of Object.entries(group.viewModes)) viewModes[map(tabId)] = mode;
    groups[id] = {
      ...group,
      tabIds: group.tabIds.map(map),
      activeTabId: group.activeTabId === null ? null : map(group.activeTabId),
      viewModes,
    };
  }
  return changed ? { ...state, groups } : state;
}

/** The active group's active tab id. */
export function activeEditorTabId(state: EditorLayoutState): string | null {
  return state.groups[state.activeGroupId]?.activeTabId ?? null;
}

// The editor layout record: a tree of splits whose leaves are editor groups,
// each with its tab order, active tab and Markdown view modes. Reading a
// stored layout, removing tabs with pruning, and rewriting tab ids live here.
import { isPlainObject } from "../../../platform/storage";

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

// Splitting, moving, closing and resizing, and the Markdown preview/source pairs.

export type EditorSplitTarget = "activeGroup" | "splitRight" | "splitDown";
export type EditorViewMode = "editor" | StoredViewMode;

/** A fresh group id: the time in milliseconds and a random base-36 suffix. */
export function createEditorGroupId(now: number = Date.now(), random: () => number = Math.random): string {
  const suffix = Math.floor(random() * 36 ** 6).toString(36) || "0";
  return `editor-group-${now}-${suffix}`;
}

function emptyGroup(id: string): EditorGroup {
  return { id, tabIds: [], activeTabId: null, viewModes: {} };
}

/** The view mode of a tab in a group; absent means the plain editor. */
export function editorViewMode(group: EditorGroup | undefined, tabId: string): EditorViewMode {
  return group?.viewModes[tabId] ?? "editor";
}

function insertAfterGroup(
  node: EditorLayoutNode,
  groupId: string,
  inserted: EditorLayoutNode,
  orientation: EditorSplitOrientation,
): EditorLayoutNode {
  if (node.kind === "group") {
    if (node.groupId !== groupId) return node;
    return { kind: "split", orientation, children: [node, inserted], sizes: [1, 1] };
  }
  const index = node.children.findIndex((child) => child.kind === "group" && child.groupId === groupId);
  if (index >= 0 && node.orientation === orientation) {
    const children = [...node.children.slice(0, index + 1), inserted, ...node.children.slice(index + 1)];
    return { ...node, children, sizes: children.map(() => 1) };
  }
  return { ...node, children: node.children.map((child) => insertAfterGroup(child, groupId, inserted, orientation)) };
}

function resolveGroupId(state: EditorLayoutState, groupId: string | null | undefined): string {
  if (groupId && state.groups[groupId]) return groupId;
  if (state.groups[state.activeGroupId]) return state.activeGroupId;
  return firstEditorGroupId(state.layout);
}

/** The view mode the tab has in whichever group shows it first. */
function anyViewMode(state: EditorLayoutState, tabId: string): StoredViewMode | undefined {
  for (const id of editorLayoutGroupIds(state.layout)) {
    const mode = state.groups[id]?.viewModes[tabId];
    if (mode) return mode;
  }
  return undefined;
}

/**
 * Moves a tab into a new group after `groupId`, to the right ("row") or below
 * ("column"). A parent split of that orientation takes the new group and all
 * its children get equal sizes; otherwise the group becomes a 1:1 split. The
 * source group stays even when it is left empty.
 */
export function splitEditorGroup(
  state: EditorLayoutState,
  groupId: string | null,
  tabId: string,
  direction: "right" | "down",
  newGroupId: string = createEditorGroupId(),
): EditorLayoutState {
  const anchor = resolveGroupId(state, groupId);
  const mode = anyViewMode(state, tabId);
  const groups: Record<string, EditorGroup> = {};
  for (const [id, group] of Object.entries(state.groups)) groups[id] = withoutTab(group, tabId);
  groups[newGroupId] = { id: newGroupId, tabIds: [tabId], activeTabId: tabId, viewModes: mode ? { [tabId]: mode } : {} };
  const orientation: EditorSplitOrientation = direction === "right" ? "row" : "column";
  const layout = insertAfterGroup(state.layout, anchor, { kind: "group", groupId: newGroupId }, orientation);
  return { layout, groups, activeGroupId: newGroupId };
}

/**
 * Drops a tab into a group's bar before or after an anchor tab (at the end
 * without one). Within one group it is reordered; across groups it leaves the
 * source (whose neighbour becomes active), keeps its view mode, becomes active
 * in the target, and empty groups are pruned.
 */
export function moveTabInLayout(
  state: EditorLayoutState,
  sourceGroupId: string,
  targetGroupId: string,
  tabId: string,
  anchorTabId: string | null,
  position: "before" | "after",
): EditorLayoutState {
  const source = state.groups[sourceGroupId];
  const target = state.groups[targetGroupId];
  if (!source || !target || !source.tabIds.includes(tabId)) return state;
  const insert = (tabIds: string[]): string[] => {
    const rest = tabIds.filter((id) => id !== tabId);
    const at = anchorTabId === null || anchorTabId === tabId ? -1 : rest.indexOf(anchorTabId);
    if (at < 0) return anchorTabId === tabId ? tabIds : [...rest, tabId];
    const index = position === "before" ? at : at + 1;
    return [...rest.slice(0, index), tabId, ...rest.slice(index)];
  };
  if (sourceGroupId === targetGroupId) {
    return {
      ...state,
      groups: { ...state.groups, [sourceGroupId]: { ...source, tabIds: insert(source.tabIds), activeTabId: tabId } },
      activeGroupId: sourceGroupId,
    };
  }
  const mode = source.viewModes[tabId];
  const viewModes = { ...target.viewModes };
  if (mode) viewModes[tabId] = mode;
  else delete viewModes[tabId];
  const groups = {
    ...state.groups,
    [sourceGroupId]: withoutTab(source, tabId),
    [targetGroupId]: { ...target, tabIds: insert(target.tabIds), activeTabId: tabId, viewModes },
  };
  return pruneEditorLayout({ ...state, groups, activeGroupId: targetGroupId });
}

/** Every (group, mode) showing the tab, in reading order. */
export function editorTabViews(state: EditorLayoutState, tabId: string): { groupId: string; mode: EditorViewMode }[] {
  return editorLayoutGroupIds(state.layout)
    .filter((id) => state.groups[id]?.tabIds.includes(tabId))
    .map((id) => ({ groupId: id, mode: editorViewMode(state.groups[id], tabId) }));
}

/**
 * Whether closing this view of a dirty tab removes its last editing view: an
 * editor or preview view that is the only one outside source mode, or a source
 * view when nothing else shows the tab.
 */
export function closeRemovesLastEditingView(state: EditorLayoutState, groupId: string, tabId: string): boolean {
  const views = editorTabViews(state, tabId);
  const closing = views.find((view) => view.groupId === groupId);
  if (!closing) return false;
  const others = views.filter((view) => view.groupId !== groupId);
  if (closing.mode !== "markdownSource") return !others.some((view) => view.mode !== "markdownSource");
  return others.length === 0;
}

/**
 * Closes the group's other tabs in order; `close` answers whether a tab closed
 * (the user may keep a dirty one), and the first one kept stops the rest.
 */
export async function closeOtherTabsInOrder(
  group: EditorGroup,
  keepTabId: string,
  close: (tabId: string) => boolean | Promise<boolean>,
): Promise<string[]> {
  const closed: string[] = [];
  for (const tabId of group.tabIds) {
    if (tabId === keepTabId) continue;
    if (!(await close(tabId))) break;
    closed.push(tabId);
  }
  return closed;
}

/** Replaces the sizes of the split at `splitPath` (child indexes from the root), sanitised. */
export function resizeEditorSplit(state: EditorLayoutState, splitPath: readonly number[], sizes: readonly number[]): EditorLayoutState {
  const visit = (node: EditorLayoutNode, depth: number): EditorLayoutNode => {
    if (node.kind !== "split") return node;
    if (depth === splitPath.length) return { ...node, sizes: sanitizeSplitSizes([...sizes], node.children.length) };
    const index = splitPath[depth];
    if (index < 0 || index >= node.children.length) return node;
    return { ...node, children: node.children.map((child, at) => (at === index ? visit(child, depth + 1) : child)) };
  };
  const layout = visit(state.layout, 0);
  return layout === state.layout ? state : { ...state, layout };
}

/** Groups holding a Markdown source view. */
export function markdownSourceGroupIds(state: EditorLayoutState): string[] {
  return editorLayoutGroupIds(state.layout).filter((id) =>
    Object.values(state.groups[id]?.viewModes ?? {}).includes("markdownSource"),
  );
}

/** A group whose tabs are all source views: it shows one label and takes no drops. */
export function isPreviewOnlyGroup(group: EditorGroup | undefined): boolean {
  return !!group && group.tabIds.length > 0 && group.tabIds.every((id) => group.viewModes[id] === "markdownSource");
}

/** The group a Markdown preview opens in: the given one unless it holds source views. */
export function primaryEditorGroupId(state: EditorLayoutState, groupId: string | null): string {
  const id = resolveGroupId(state, groupId);
  const sources = markdownSourceGroupIds(state);
  if (!sources.includes(id)) return id;
  return editorLayoutGroupIds(state.layout).find((known) => !sources.includes(known)) ?? id;
}

/** Closes every Markdown source view. */
export function closeMarkdownSourceViews(state: EditorLayoutState): EditorLayoutState {
  const sources = markdownSourceGroupIds(state);
  if (sources.length === 0) return state;
  const groups = { ...state.groups };
  for (const id of sources) {
    let group = groups[id];
    for (const [tabId, mode] of Object.entries(group.viewModes)) if (mode === "markdownSource") group = withoutTab(group, tabId);
    groups[id] = group;
  }
  return pruneEditorLayout({ ...state, groups });
}

function showSourceIn(state: EditorLayoutState, groupId: string, tabId: string): EditorLayoutState {
  const group = { id: groupId, tabIds: [tabId], activeTabId: tabId, viewModes: { [tabId]: "markdownSource" as const } };
  return { ...state, groups: { ...state.groups, [groupId]: group } };
}

/** While a source view exists it follows the active preview tab of the primary group, or every source view closes. */
export function syncMarkdownSourceToActiveRichTab(
  state: EditorLayoutState,
  isPreviewable: (tabId: string) => boolean,
): EditorLayoutState {
  const sources = markdownSourceGroupIds(state);
  if (sources.length === 0) return state;
  const primary = editorLayoutGroupIds(state.layout).find((id) => !sources.includes(id));
  const group = primary ? state.groups[primary] : undefined;
  const active = group?.activeTabId ?? null;
  if (active === null || group?.viewModes[active] !== "markdownPreview" || !isPreviewable(active)) {
    return closeMarkdownSourceViews(state);
  }
  let next = state;
  for (const id of sources) next = showSourceIn(next, id, active);
  return next;
}

/** Opens the tab's source view to the right: in the existing source group, else in a new one. */
export function openTabInGroupWithMarkdownSourceSplit(
  state: EditorLayoutState,
  groupId: string,
  tabId: string,
  newGroupId: string = createEditorGroupId(),
): EditorLayoutState {
  const existing = markdownSourceGroupIds(state)[0];
  if (existing) return showSourceIn(state, existing, tabId);
  const anchor = resolveGroupId(state, groupId);
  const layout = insertAfterGroup(state.layout, anchor, { kind: "group", groupId: newGroupId }, "row");
  return showSourceIn({ ...state, layout, groups: { ...state.groups, [newGroupId]: emptyGroup(newGroupId) } }, newGroupId, tabId);
}

function setViewMode(state: EditorLayoutState, groupId: string, tabId: string, mode: EditorViewMode): EditorLayoutState {
  const group = state.groups[groupId];
  const viewModes = { ...group.viewModes };
  if (mode === "editor") delete viewModes[tabId];
  else viewModes[tabId] = mode;
  return { ...state, groups: { ...state.groups, [groupId]: { ...group, viewModes } } };
}

/**
 * Gives each previewable Markdown tab a consistent preview/source pair after a
 * restore: a source view makes another view the preview; a preview and an
 * editor view become preview and source; else the view in the active group
 * (or the first one) becomes the preview.
 */
export function normalizeMarkdownViewModes(
  state: EditorLayoutState,
  isPreviewable: (tabId: string) => boolean,
): EditorLayoutState {
  let next = state;
  for (const tabId of editorLayoutTabIds(state)) {
    if (!isPreviewable(tabId)) continue;
    const views = editorTabViews(next, tabId);
    const source = views.find((view) => view.mode === "markdownSource");
    const preview = views.find((view) => view.mode === "markdownPreview");
    const editor = views.find((view) => view.mode === "editor");
    if (source) {
      for (const view of views) if (view !== source) next = setViewMode(next, view.groupId, tabId, "markdownPreview");
    } else if (preview && editor) {
      next = setViewMode(next, editor.groupId, tabId, "markdownPreview");
      next = setViewMode(next, preview.groupId, tabId, "markdownSource");
    } else {
      const chosen = views.find((view) => view.groupId === next.activeGroupId) ?? views[0];
      if (chosen) next = setViewMode(next, chosen.groupId, tabId, "markdownPreview");
    }
  }
  return next;
}

/** Tabs whose panes stay mounted in a group: those shown before that are still there, plus the active one. */
export function reconcileResidentEditorTabIds(resident: readonly string[], group: EditorGroup): string[] {
  const kept = resident.filter((id) => group.tabIds.includes(id));
  if (group.activeTabId !== null && !kept.includes(group.activeTabId)) kept.push(group.activeTabId);
  return kept.length === resident.length && kept.every((id, index) => id === resident[index]) ? (resident as string[]) : kept;
}

/**
 * Places a tab: in a new split beside the group, or at the end of the group
 * (as a Markdown preview in the primary group when asked). Afterwards source
 * views follow the preview, or close when no preview was asked for.
 */
export function placeTabInLayout(
  state: EditorLayoutState,
  tabId: string,
  target: EditorSplitTarget,
  groupId: string | null,
  previewMarkdown: boolean,
  isPreviewable: (tabId: string) => boolean,
  newGroupId?: string,
): EditorLayoutState {
  let next: EditorLayoutState;
  if (target === "splitRight" || target === "splitDown") {
    next = splitEditorGroup(state, groupId, tabId, target === "splitRight" ? "right" : "down", newGroupId);
  } else if (previewMarkdown && isPreviewable(tabId)) {
    const primary = primaryEditorGroupId(state, groupId);
    next = setViewMode(appendTabToGroup(state, primary, tabId), primary, tabId, "markdownPreview");
  } else {
    next = appendTabToGroup(state, resolveGroupId(state, groupId), tabId);
  }
  return previewMarkdown ? syncMarkdownSourceToActiveRichTab(next, isPreviewable) : closeMarkdownSourceViews(next);
}

/** Selects a tab in a group and focuses the group. */
export function selectTabInLayout(state: EditorLayoutState, groupId: string, tabId: string): EditorLayoutState {
  const group = state.groups[groupId];
  if (!group || !group.tabIds.includes(tabId)) return state;
  return { ...state, groups: { ...state.groups, [groupId]: { ...group, activeTabId: tabId } }, activeGroupId: groupId };
}

// The editor's back and forward history: locations visited, with nearby cursor
// moves folded into the current entry. Paths compare exactly: two files whose
// names differ only by letter case or slash direction are two histories.
import { pathsEqual } from "../../../shared/model/paths";

export const EDITOR_NAVIGATION_HISTORY_LIMIT = 128;
export const NEARBY_LINE_DISTANCE = 3;

export type EditorLocation = { path: string; line: number; column: number };

export type EditorNavigationHistory = {
  backStack: EditorLocation[];
  forwardStack: EditorLocation[];
  current: EditorLocation | null;
};

export function createEditorNavigationHistory(): EditorNavigationHistory {
  return { backStack: [], forwardStack: [], current: null };
}

function position(value: number): number {
  return Number.isFinite(value) ? Math.max(1, Math.floor(value)) : 1;
}

export function normalizeEditorLocation(location: EditorLocation): EditorLocation {
  return { path: location.path, line: position(location.line), column: position(location.column) };
}

export function sameEditorLocation(a: EditorLocation | null | undefined, b: EditorLocation | null | undefined): boolean {
  return !!a && !!b && pathsEqual(a.path, b.path) && a.line === b.line && a.column === b.column;
}

export function nearbyEditorLocation(a: EditorLocation, b: EditorLocation): boolean {
  return pathsEqual(a.path, b.path) && Math.abs(a.line - b.line) <= NEARBY_LINE_DISTANCE;
}

function pushLimited(stack: EditorLocation[], location: EditorLocation): EditorLocation[] {
  if (sameEditorLocation(stack[stack.length - 1], location)) return stack;
  const next = [...stack, location];
  return next.length > EDITOR_NAVIGATION_HISTORY_LIMIT ? next.slice(next.length - EDITOR_NAVIGATION_HISTORY_LIMIT) : next;
}

/**
 * Records a visited location. The same location only replaces current; a
 * nearby one (without `force`) replaces current and clears the forward stack;
 * anything else pushes current onto the back stack.
 */
export function recordEditorNavigationLocation(
  history: EditorNavigationHistory,
  raw: EditorLocation,
  force = false,
): EditorNavigationHistory {
  const location = normalizeEditorLocation(raw);
  const current = history.current;
  if (current === null) return { ...history, current: location };
  if (sameEditorLocation(current, location)) return { ...history, current: location };
  if (!force && nearbyEditorLocation(current, location)) return { ...history, current: location, forwardStack: [] };
  return { backStack: pushLimited(history.backStack, current), forwardStack: [], current: location };
}

/** One step back or forward: the new history and the location to open, or null when there is none. */
export function navigateEditorHistoryStep(
  history: EditorNavigationHistory,
  direction: "back" | "forward",
): { history: EditorNavigationHistory; location: EditorLocation | null } {
  const from = direction === "back" ? history.backStack : history.forwardStack;
  const to = direction === "back" ? history.forwardStack : history.backStack;
  const location = from[from.length - 1];
  if (!location) return { history, location: null };
  const rest = from.slice(0, -1);
  const other = history.current ? pushLimited(to, history.current) : to;
  const next =
    direction === "back"
      ? { backStack: rest, forwardStack: other, current: location }
      : { backStack: other, forwardStack: rest, current: location };
  return { history: next, location };
}

export function editorNavigationAvailability(history: EditorNavigationHistory): { canGoBack: boolean; canGoForward: boolean } {
  return { canGoBack: history.backStack.length > 0, canGoForward: history.forwardStack.length > 0 };
}

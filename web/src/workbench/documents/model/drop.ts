// Decisions of tab and file drags over editor groups: when a drag starts,
// where in a tab bar it lands, which way a group splits, and which paths a
// desktop drop carries.

export const TAB_POINTER_DRAG_THRESHOLD = 4;
export const FILE_PATH_DRAG_TYPE = "application/x-brackwen-file-path";

export type Point = { x: number; y: number };
export type Box = { left: number; top: number; width: number; height: number };

/** A pointer drag starts once it has moved the threshold from where it was pressed. */
export function tabDragStarted(start: Point, point: Point): boolean {
  return Math.hypot(point.x - start.x, point.y - start.y) >= TAB_POINTER_DRAG_THRESHOLD;
}

/** Over a tab: its left half drops before it, the right half after it. */
export function tabDropSide(tab: Box, x: number): "before" | "after" {
  return x < tab.left + tab.width / 2 ? "before" : "after";
}

/** Over a group body: right when the relative x is at least the relative y, else down. */
export function groupSplitDirection(group: Box, point: Point): "right" | "down" {
  const relativeX = group.width > 0 ? (point.x - group.left) / group.width : 0;
  const relativeY = group.height > 0 ? (point.y - group.top) / group.height : 0;
  return relativeX >= relativeY ? "right" : "down";
}

function pathFromLine(line: string): string | null {
  const text = line.trim();
  if (text.length === 0 || text.startsWith("#")) return null;
  if (text.startsWith("/")) return text;
  if (!/^file:/i.test(text)) return null;
  try {
    const url = new URL(text);
    if (url.host !== "" && url.host !== "localhost") return null;
    const path = decodeURIComponent(url.pathname);
    return path.startsWith("/") ? path : null;
  } catch {
    return null;
  }
}

/**
 * The absolute paths of a desktop drop: lines of "text/uri-list" (comments
 * skipped), else of "text/plain", that are absolute paths or local file URLs,
 * percent-decoded.
 */
export function droppedFilePaths(uriList: string, plainText: string): string[] {
  for (const source of [uriList, plainText]) {
    const paths = source
      .split(/\r\n|\r|\n/)
      .map(pathFromLine)
      .filter((path): path is string => path !== null);
    if (paths.length > 0) return paths;
  }
  return [];
}

/** The editor group element under a point, by its `data-editor-group-id`. */
export function editorGroupIdAt(
  elementsAt: (x: number, y: number) => readonly { closest(selector: string): { getAttribute(name: string): string | null } | null }[],
  point: Point,
): string | null {
  for (const element of elementsAt(point.x, point.y)) {
    const group = element.closest("[data-editor-group-id]");
    const id = group?.getAttribute("data-editor-group-id");
    if (id) return id;
  }
  return null;
}

// Reading a dropped or dragged context payload: the file tree's own drag
// (pointer based, page wide), the app's MIME type, a prefixed plain text, and
// files dropped from outside the program as POSIX paths or local file URLs.
import { baseName, isAbsolutePath } from "./paths";
import type { AgentContextDragPayload } from "./references";

export const AGENT_CONTEXT_DRAG_MIME = "application/x-brackwen-agent-context";
export const AGENT_CONTEXT_TEXT_PREFIX = "brackwen-agent-context:";
export const AGENT_CONTEXT_DRAG_STATE_EVENT = "brackwen-agent-context-drag-state";
export const AGENT_CONTEXT_POINTER_DRAGGING_CLASS = "agent-context-pointer-dragging";
export const AGENT_CONTEXT_DRAG_START_DISTANCE = 4;

export type AgentContextDragState = {
  phase: "start" | "move" | "end";
  payload: AgentContextDragPayload;
  clientX: number;
  clientY: number;
};

let activePayload: AgentContextDragPayload | null = null;

/** The page-wide payload of a file tree drag in progress. */
export function setActiveAgentContextDragPayload(payload: AgentContextDragPayload | null): void {
  activePayload = payload;
}

export function activeAgentContextDragPayload(): AgentContextDragPayload | null {
  return activePayload;
}

/** Announces a pointer drag's phase to the window; the pane listens for it. */
export function dispatchAgentContextDragState(state: AgentContextDragState): void {
  document.documentElement.classList.toggle(AGENT_CONTEXT_POINTER_DRAGGING_CLASS, state.phase !== "end");
  window.dispatchEvent(new CustomEvent<AgentContextDragState>(AGENT_CONTEXT_DRAG_STATE_EVENT, { detail: state }));
}

export function isAgentContextDropTargetAt(x: number, y: number): boolean {
  return document.elementFromPoint(x, y)?.closest('[data-agent-context-drop-target="true"]') != null;
}

export function parseAgentContextDragPayload(text: string | null | undefined): AgentContextDragPayload | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text) as Record<string, unknown>;
    if (
      typeof value === "object" &&
      value !== null &&
      typeof value.path === "string" &&
      typeof value.name === "string" &&
      (value.kind === "file" || value.kind === "directory")
    ) {
      return { path: value.path, name: value.name, kind: value.kind };
    }
  } catch {
    // Not a payload: the next source is tried.
  }
  return null;
}

/** The parts of a DataTransfer the readers use, so that tests can pass plain objects. */
export type DropData = {
  types: readonly string[];
  getData(type: string): string;
  files?: ArrayLike<{ name: string; path?: string }>;
  items?: ArrayLike<{ kind: string; webkitGetAsEntry?: () => { isDirectory: boolean } | null }>;
};

function decodeFileUrl(line: string): string | null {
  let url: URL;
  try {
    url = new URL(line);
  } catch {
    return null;
  }
  if (url.protocol !== "file:") return null;
  if (url.hostname !== "" && url.hostname !== "localhost") return null;
  let path: string;
  try {
    path = decodeURIComponent(url.pathname);
  } catch {
    return null;
  }
  return path.startsWith("/") ? path : null;
}

/** An absolute POSIX path from a dropped line, or null. */
export function localPathFromDropLine(line: string): string | null {
  if (line.includes("\0")) return null;
  if (/^file:/i.test(line)) {
    const path = decodeFileUrl(line);
    return path !== null && !path.includes("\0") ? path : null;
  }
  return isAbsolutePath(line) ? line : null;
}

function firstUsableLine(text: string): string | null {
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line.length === 0 || line.startsWith("#")) continue;
    const path = localPathFromDropLine(line);
    if (path !== null) return path;
  }
  return null;
}

function droppedFolder(data: DropData): boolean {
  const items = data.items ? Array.from(data.items) : [];
  return items.some((item) => item.kind === "file" && item.webkitGetAsEntry?.()?.isDirectory === true);
}

/** A file or folder dropped from outside: the URI list, else the plain text, else the file's own path. */
export function readExternalFileDropPayload(data: DropData): AgentContextDragPayload | null {
  let path = firstUsableLine(data.types.includes("text/uri-list") ? data.getData("text/uri-list") : "");
  if (path === null && data.types.includes("text/plain")) path = firstUsableLine(data.getData("text/plain"));
  if (path === null) {
    const file = data.files?.[0];
    if (file?.path && isAbsolutePath(file.path) && !file.path.includes("\0")) path = file.path;
  }
  if (path === null) return null;
  return { path, name: baseName(path), kind: droppedFolder(data) ? "directory" : "file" };
}

/** Whether the pane should show its drop overlay for this drag. */
export function canReadAgentContextPayload(data: DropData, ownPayload: AgentContextDragPayload | null): boolean {
  return (
    ownPayload !== null ||
    activePayload !== null ||
    data.types.includes(AGENT_CONTEXT_DRAG_MIME) ||
    data.types.includes("text/plain") ||
    data.types.includes("Files") ||
    data.types.includes("text/uri-list") ||
    (data.files?.length ?? 0) > 0
  );
}

/** The dropped payload, from the first source that has one. */
export function readAgentContextPayload(
  data: DropData,
  ownPayload: AgentContextDragPayload | null = null,
): AgentContextDragPayload | null {
  const fromMime = data.types.includes(AGENT_CONTEXT_DRAG_MIME)
    ? parseAgentContextDragPayload(data.getData(AGENT_CONTEXT_DRAG_MIME))
    : null;
  if (fromMime) return fromMime;
  const plain = data.types.includes("text/plain") ? data.getData("text/plain") : "";
  if (plain.startsWith(AGENT_CONTEXT_TEXT_PREFIX)) {
    const fromText = parseAgentContextDragPayload(plain.slice(AGENT_CONTEXT_TEXT_PREFIX.length));
    if (fromText) return fromText;
  }
  return activePayload ?? ownPayload ?? readExternalFileDropPayload(data);
}

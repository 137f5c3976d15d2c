import { listenHostEvent, type Unlisten } from "./runtime";

export const AI_STREAM_EVENT_NAME = "brackwen-ai-stream";
export const TERMINAL_EVENT_NAME = "brackwen-terminal";
export const WORKSPACE_FILES_CHANGED_EVENT_NAME = "brackwen-workspace-files-changed";
export const COMPLETION_TOAST_UPDATE_EVENT_NAME = "brackwen-completion-toast-update";
export const SELECT_AI_SESSION_EVENT_NAME = "brackwen-select-ai-session";

// Events of the host itself, about the window and web view the page runs in.
export const WINDOW_RESIZED_EVENT_NAME = "brackwen://window/resized";
export const WINDOW_MOVED_EVENT_NAME = "brackwen://window/moved";
export const WINDOW_FOCUS_EVENT_NAME = "brackwen://window/focus";
export const WEBVIEW_DRAG_DROP_EVENT_NAME = "brackwen://webview/drag-drop";

export type AiStreamEventPayload<E = unknown> = { streamId: string; event: E };
export type TerminalEventPayload<E = unknown> = { terminalId: string; event: E };
export type WorkspaceFilesChangedPayload = { root: string; paths: string[]; overflow: boolean };
export type CompletionToastPayload = { title: string; status: string; body: string; sessionId: string };
export type DragDropPayload = {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
  position?: { x: number; y: number };
};

function field(payload: unknown, name: string): unknown {
  return typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>)[name] : undefined;
}

/** Only the events of this run reach the handler: every run shares one event name. */
export function listenAiStreamEvents<E = unknown>(streamId: string, handler: (event: E) => void): Unlisten | null {
  return listenHostEvent(AI_STREAM_EVENT_NAME, (payload) => {
    if (field(payload, "streamId") === streamId) handler(field(payload, "event") as E);
  });
}

export function listenTerminalEvents<E = unknown>(terminalId: string, handler: (event: E) => void): Unlisten | null {
  return listenHostEvent(TERMINAL_EVENT_NAME, (payload) => {
    if (field(payload, "terminalId") === terminalId) handler(field(payload, "event") as E);
  });
}

export function listenWorkspaceFilesChangedEvents(
  handler: (payload: WorkspaceFilesChangedPayload) => void,
): Unlisten | null {
  return listenHostEvent(WORKSPACE_FILES_CHANGED_EVENT_NAME, (payload) =>
    handler(payload as WorkspaceFilesChangedPayload),
  );
}

export function listenCompletionToastWindowEvents(handler: (payload: CompletionToastPayload) => void): Unlisten | null {
  return listenHostEvent(COMPLETION_TOAST_UPDATE_EVENT_NAME, (payload) => handler(payload as CompletionToastPayload));
}

export function listenSelectAiSessionEvents(handler: (sessionId: string) => void): Unlisten | null {
  return listenHostEvent(SELECT_AI_SESSION_EVENT_NAME, (payload) => handler(payload as string));
}

export function listenCurrentWebviewDragDrop(handler: (payload: DragDropPayload) => void): Unlisten | null {
  return listenHostEvent(WEBVIEW_DRAG_DROP_EVENT_NAME, (payload) => handler(payload as DragDropPayload));
}

export function listenCurrentWindowResized(handler: () => void): Unlisten | null {
  return listenHostEvent(WINDOW_RESIZED_EVENT_NAME, () => handler());
}

export function listenCurrentWindowMoved(handler: () => void): Unlisten | null {
  return listenHostEvent(WINDOW_MOVED_EVENT_NAME, () => handler());
}

export function listenCurrentWindowFocusChanged(handler: (focused: boolean) => void): Unlisten | null {
  return listenHostEvent(WINDOW_FOCUS_EVENT_NAME, (payload) => handler(payload === true));
}

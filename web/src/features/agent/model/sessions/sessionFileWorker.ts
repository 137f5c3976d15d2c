// Writes the text of whole-document session saves off the page's thread: a
// long history is megabytes, and making its text held the page for longer
// than a click may wait.
import { sessionWriteArgsTextOf, type SessionSaveRequest } from "./fileText";

export type SessionFileRequest = { id: number; save: SessionSaveRequest };
export type SessionFileReply = { id: number; argsText: string } | { id: number; error: string } | { ready: true };

const scope = globalThis as unknown as {
  onmessage: ((event: MessageEvent<SessionFileRequest>) => void) | null;
  postMessage: (reply: SessionFileReply) => void;
};

scope.onmessage = (event) => {
  const { id, save } = event.data;
  try {
    scope.postMessage({ id, argsText: sessionWriteArgsTextOf(save) });
  } catch (error) {
    scope.postMessage({ id, error: String(error) });
  }
};

// The page gives a worker that never says this up, and writes its saves itself.
scope.postMessage({ ready: true });

// The text of a whole-document session save. A long history is megabytes,
// and writing it held the page's thread for longer than a click may wait, so
// a worker writes it where the page can start one; elsewhere (or once the
// worker has failed, or for a state it cannot be handed) it is written here.
import type { SessionState } from "./model/sessions/model";
import { sessionSaveRequest, sessionWriteArgsText } from "./model/sessions/fileText";
import type { SessionFileReply, SessionFileRequest } from "./model/sessions/sessionFileWorker";

type Waiting = { state: SessionState; now: number; resolve: (text: string) => void; reject: (error: unknown) => void };

// A worker that does not start, or stops answering, must not keep saves from
// the file: while saves wait, a worker silent for this long (before it has
// loaded, or between two answers) is given up and its saves written here.
export const SESSION_WORKER_START_MS = 5000;
export const SESSION_WORKER_SILENCE_MS = 30_000;

let worker: Worker | null = null;
let workerReady = false;
let workerFailed = false;
let nextId = 1;
const waiting = new Map<number, Waiting>();
let watchdog: ReturnType<typeof setTimeout> | null = null;

/** Restarts the wait for the worker's next word while saves wait on it. */
function watch(): void {
  if (watchdog !== null) clearTimeout(watchdog);
  watchdog = null;
  if (waiting.size === 0 || worker === null) return;
  watchdog = setTimeout(() => {
    watchdog = null;
    failWorker();
  }, workerReady ? SESSION_WORKER_SILENCE_MS : SESSION_WORKER_START_MS);
}

function writeHere(entry: Waiting): void {
  try {
    entry.resolve(sessionWriteArgsText(entry.state, entry.now));
  } catch (error) {
    entry.reject(error);
  }
}

/** No worker any more: what it still had is written here, in the order it was asked for. */
function failWorker(): void {
  workerFailed = true;
  worker?.terminate();
  worker = null;
  if (watchdog !== null) clearTimeout(watchdog);
  watchdog = null;
  const rest = [...waiting.values()];
  waiting.clear();
  for (const entry of rest) writeHere(entry);
}

function startWorker(): Worker | null {
  if (worker || workerFailed) return worker;
  if (typeof Worker !== "function") {
    workerFailed = true;
    return null;
  }
  try {
    const instance = new Worker(new URL("./model/sessions/sessionFileWorker.ts", import.meta.url), { type: "module" });
    instance.onmessage = (event: MessageEvent<SessionFileReply>) => {
      if (worker !== instance) return;
      const reply = event.data;
      if ("ready" in reply) {
        workerReady = true;
        watch();
        return;
      }
      const entry = waiting.get(reply.id);
      if (!entry) return;
      waiting.delete(reply.id);
      watch();
      // A state the worker could not write is written here: it fails here
      // the same way, or (a worker's own fault) does not.
      if ("argsText" in reply) entry.resolve(reply.argsText);
      else writeHere(entry);
    };
    instance.onerror = () => {
      if (worker === instance) failWorker();
    };
    worker = instance;
  } catch {
    workerFailed = true;
  }
  return worker;
}

/** The `ai_write_workspace_sessions` arguments of the state as JSON text; requests are answered in order. */
export function sessionWriteArgsTextOffThread(state: SessionState, now: number): Promise<string> {
  return new Promise<string>((resolve, reject) => {
    const entry: Waiting = { state, now, resolve, reject };
    const target = startWorker();
    if (!target) return writeHere(entry);
    const request: SessionFileRequest = { id: nextId++, save: sessionSaveRequest(state, now) };
    try {
      target.postMessage(request);
    } catch {
      // A record the structured clone refuses (it takes less than JSON does).
      return writeHere(entry);
    }
    waiting.set(request.id, entry);
    if (waiting.size === 1) watch();
  });
}

// Where a workspace's session state is read from and written to: the session
// commands inside the desktop program, the web view's local store elsewhere.
import type { SessionRunsReadResult, WorkspaceSessionRunsInspection } from "../../platform/bridge/records";
import { commands, invokeCommandWithArgsText, isDesktopRuntime } from "../../platform/bridge";
import { isPlainObject, readStoredJson, writeStoredText } from "../../platform/storage";
import { inspectSessionRuns, inspectWorkspaceSessionRunsOfDocument } from "./model/sessions/inspection";
import {
  AI_SESSIONS_VERSION,
  createAgentSession,
  createSessionState,
  parseSessionDocumentText,
  sessionStateForSaving,
  sessionStateOfDocument,
  storedSession,
  storedSessions,
  type SessionState,
  type VisibleAgentSession,
} from "./model/sessions/model";
import { isValidAgentSession } from "./model/sessions/validate";
import { sessionWriteArgsTextOffThread } from "./session-file-text";
import { NO_WORKSPACE_KEY, workspaceKeyForAiSessions } from "../../workbench/workspace/model/workspaceKey";

export const AI_SESSIONS_BY_WORKSPACE_KEY = "brackwen.aiSessionsByWorkspace";
export const LEGACY_AI_SESSIONS_KEY = "brackwen.aiSessions";
export const SESSION_FILE_PARSE_ERROR = "AI session file could not be parsed: ";

export type LoadedSessionState = SessionState & { runInspection?: WorkspaceSessionRunsInspection; path?: string };

export function createDefaultState(workspaceKey: string, now: number = Date.now()): SessionState {
  const session = createAgentSession(now);
  return { workspaceKey, activeSessionId: session.id, sessions: [session], runs: [], updatedAt: now, hiddenSessions: [] };
}

function readStoredWorkspaces(): Record<string, unknown> {
  const stored = readStoredJson(AI_SESSIONS_BY_WORKSPACE_KEY);
  if (!isPlainObject(stored) || stored.version !== AI_SESSIONS_VERSION || !isPlainObject(stored.workspaces)) return {};
  return Object.fromEntries(Object.entries(stored.workspaces).filter(([, entry]) => isPlainObject(entry)));
}

/** The workspace's state from the local store; never fails. */
export function readAiWorkspaceSessions(path: string | null, now: number = Date.now()): SessionState {
  const key = workspaceKeyForAiSessions(path);
  let workspaces: Record<string, unknown>;
  try {
    workspaces = readStoredWorkspaces();
  } catch {
    return createDefaultState(key, now);
  }
  const entry = workspaces[key];
  if (isPlainObject(entry)) return createSessionState(key, entry.sessions, entry.activeSessionId, entry.updatedAt, [], now);
  if (key === NO_WORKSPACE_KEY) {
    const legacy = readStoredJson(LEGACY_AI_SESSIONS_KEY);
    const sessions = Array.isArray(legacy) ? legacy.filter(isValidAgentSession) : [];
    if (sessions.length > 0) return createSessionState(key, sessions, null, now, [], now);
  }
  return createDefaultState(key, now);
}

/** Writes the workspace's entry of the local store; failures are ignored. */
export function saveAiWorkspaceSessions(path: string | null, state: SessionState, now: number = Date.now()): void {
  if (workspaceKeyForAiSessions(path) !== state.workspaceKey) return;
  try {
    const normalized = sessionStateForSaving(state, now);
    const workspaces = readStoredWorkspaces();
    workspaces[state.workspaceKey] = {
      activeSessionId: normalized.activeSessionId,
      sessions: storedSessions(normalized),
      runs: normalized.runs,
      updatedAt: now,
    };
    writeStoredText(AI_SESSIONS_BY_WORKSPACE_KEY, JSON.stringify({ version: AI_SESSIONS_VERSION, workspaces }));
  } catch {
    // A full quota or a missing store leaves the previous entry.
  }
}

// The session commands of a workspace leave for the backend in the order
// they were asked for: a whole-document save, whose text is written off the
// page's thread, must neither overtake nor be overtaken by a switch or a read
// of the same file asked for around it. Each waits for the one before it to
// be sent, not answered; with none waiting, a command ready to go is sent at
// once. Another workspace's file is another line: its read at a workspace
// change does not wait for the last workspace's save.
type SendLine = { waiting: number; last: Promise<void> };
const sendLines = new Map<string, SendLine>();

function sendInOrder<P, T>(workspaceKey: string, prepared: Promise<P> | P, send: (prepared: P) => Promise<T>): Promise<T> {
  const line = sendLines.get(workspaceKey) ?? { waiting: 0, last: Promise.resolve() };
  if (line.waiting === 0 && !(prepared instanceof Promise)) return send(prepared);
  sendLines.set(workspaceKey, line);
  // Its failure is the caller's, through `sent`, even while it waits its turn.
  if (prepared instanceof Promise) prepared.catch(() => undefined);
  line.waiting += 1;
  let reply: Promise<T> | undefined;
  const sent = line.last
    .then(() => prepared)
    .then((value) => {
      reply = send(value);
    })
    .finally(() => {
      line.waiting -= 1;
      if (line.waiting === 0 && sendLines.get(workspaceKey) === line) sendLines.delete(workspaceKey);
    });
  line.last = sent.catch(() => undefined);
  return sent.then(() => reply as Promise<T>);
}

/** Loads the workspace's state: the backend inside the desktop program, else the local store. */
export async function loadAiWorkspaceSessions(path: string | null, now: () => number = Date.now): Promise<LoadedSessionState> {
  const key = workspaceKeyForAiSessions(path);
  if (!isDesktopRuntime()) return readAiWorkspaceSessions(path, now());
  const reply: SessionRunsReadResult = await sendInOrder(key, null, () => commands.aiReadWorkspaceSessions({ workspaceKey: key }));
  if (reply.contents === null) return { ...readAiWorkspaceSessions(path, now()), path: reply.path };
  // A long history is megabytes: the text is parsed once. The stored runs are
  // inspected before the state is made from the same document.
  const document = parseSessionDocumentText(reply.contents);
  const storedInspection = document === undefined ? null : inspectWorkspaceSessionRunsOfDocument(reply.path, document);
  const state = document === undefined ? null : sessionStateOfDocument(key, document, now());
  if (!state) throw new Error(`${SESSION_FILE_PARSE_ERROR}${reply.path}`);
  const runInspection = storedInspection ?? inspectSessionRuns(reply.path, state.runs);
  return { ...state, runInspection, path: reply.path };
}

/**
 * The whole-document save. Inside the desktop program a failed write rejects
 * (the caller shows it and retries); outside it the local store is the store.
 */
export async function persistAiWorkspaceSessions(path: string | null, state: SessionState, now: number = Date.now()): Promise<void> {
  if (workspaceKeyForAiSessions(path) !== state.workspaceKey) return;
  if (!isDesktopRuntime()) {
    saveAiWorkspaceSessions(path, state, now);
    return;
  }
  const save: WholeSave = { workspaceKey: state.workspaceKey, ready: false, followers: [] };
  wholeSaves.push(save);
  const prepared = sessionWriteArgsTextOffThread(state, now).then(
    (argsText) => {
      save.ready = true;
      return argsText;
    },
    (error: unknown) => {
      wholeSaves.splice(wholeSaves.indexOf(save), 1);
      throw error;
    },
  );
  await sendInOrder(state.workspaceKey, prepared, (argsText) => {
    wholeSaves.splice(wholeSaves.indexOf(save), 1);
    const newer = wholeSaves.find((other) => other.ready && other.workspaceKey === save.workspaceKey);
    if (newer) {
      return new Promise<unknown>((resolve, reject) => {
        newer.followers.push(...save.followers, (reply) => reply.then(resolve, reject));
      });
    }
    const reply = invokeCommandWithArgsText<SessionRunsReadResult>("ai_write_workspace_sessions", argsText);
    for (const follow of save.followers) follow(reply);
    return reply;
  });
}

// Whole-document saves asked for and not yet sent, oldest first. One whose
// turn comes while a newer one of the same workspace has its text ready is
// not sent: the newer one, next in line, holds every change of it, and its
// outcome is the older one's too. A long history is megabytes a save, and a
// run's end asks for two in a row.
type WholeSave = { workspaceKey: string; ready: boolean; followers: ((reply: Promise<unknown>) => void)[] };
const wholeSaves: WholeSave[] = [];

export async function persistCreatedAiWorkspaceSession(
  state: SessionState,
  session: VisibleAgentSession,
): Promise<boolean> {
  if (!isDesktopRuntime()) return false;
  try {
    const runs = state.runs.filter((run) => run.sessionId === session.id);
    await sendInOrder(state.workspaceKey, null, () =>
      commands.aiCreateWorkspaceSession({ workspaceKey: state.workspaceKey, session: storedSession(session), runs }),
    );
    return true;
  } catch {
    return false;
  }
}

export async function persistSelectedAiWorkspaceSession(
  state: SessionState,
  sessionId: string,
  viewedAt: number,
): Promise<boolean> {
  if (!isDesktopRuntime()) return false;
  try {
    await sendInOrder(state.workspaceKey, null, () => commands.aiSelectWorkspaceSession({ workspaceKey: state.workspaceKey, sessionId, viewedAt }));
    return true;
  } catch {
    return false;
  }
}

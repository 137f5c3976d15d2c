// Where a workspace's session state is read from and written to: the session
// commands inside the desktop program, the web view's local store elsewhere.
import type { SessionRunsReadResult, WorkspaceSessionRunsInspection } from "../../platform/bridge/records";
import { commands, isDesktopRuntime } from "../../platform/bridge";
import { isPlainObject, readStoredJson, writeStoredText } from "../../platform/storage";
import { inspectSessionRuns, inspectWorkspaceSessionRunsOfDocument } from "./model/sessions/inspection";
import {
  AI_SESSIONS_VERSION,
  createAgentSession,
  createSessionState,
  parseSessionDocumentText,
  serializeAiWorkspaceSessionsFile,
  sessionStateForSaving,
  sessionStateOfDocument,
  storedSession,
  storedSessions,
  type SessionState,
  type VisibleAgentSession,
} from "./model/sessions/model";
import { isValidAgentSession } from "./model/sessions/validate";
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

/** Loads the workspace's state: the backend inside the desktop program, else the local store. */
export async function loadAiWorkspaceSessions(path: string | null, now: () => number = Date.now): Promise<LoadedSessionState> {
  const key = workspaceKeyForAiSessions(path);
  if (!isDesktopRuntime()) return readAiWorkspaceSessions(path, now());
  const reply: SessionRunsReadResult = await commands.aiReadWorkspaceSessions({ workspaceKey: key });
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
  await commands.aiWriteWorkspaceSessions({
    workspaceKey: state.workspaceKey,
    contents: serializeAiWorkspaceSessionsFile(state, now),
  });
}

export async function persistCreatedAiWorkspaceSession(
  state: SessionState,
  session: VisibleAgentSession,
): Promise<boolean> {
  if (!isDesktopRuntime()) return false;
  try {
    const runs = state.runs.filter((run) => run.sessionId === session.id);
    await commands.aiCreateWorkspaceSession({ workspaceKey: state.workspaceKey, session: storedSession(session), runs });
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
    await commands.aiSelectWorkspaceSession({ workspaceKey: state.workspaceKey, sessionId, viewedAt });
    return true;
  } catch {
    return false;
  }
}

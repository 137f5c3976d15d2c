// The arguments of a whole-document save as the text the bridge sends, and
// the form of a state that crosses to the worker that writes them. A state's
// hidden messages sit under a symbol, which a structured clone drops: they
// cross beside their session and are put back on the other side.
import type { AgentSession } from "../../../../platform/bridge/records";
import { HIDDEN_MESSAGES, serializeAiWorkspaceSessionsFile, type HiddenRecord, type SessionState, type VisibleAgentSession } from "./model";

export type SessionSaveRequest = {
  workspaceKey: string;
  activeSessionId: string;
  sessions: { session: AgentSession; hidden?: HiddenRecord[] }[];
  hiddenSessions: HiddenRecord[];
  now: number;
};

/** What the worker needs of a state to write it; the records themselves are shared, not copied. */
export function sessionSaveRequest(state: SessionState, now: number): SessionSaveRequest {
  return {
    workspaceKey: state.workspaceKey,
    activeSessionId: state.activeSessionId,
    sessions: state.sessions.map((session) => {
      const hidden = session[HIDDEN_MESSAGES];
      return hidden === undefined ? { session } : { session, hidden };
    }),
    hiddenSessions: state.hiddenSessions,
    now,
  };
}

/** The `ai_write_workspace_sessions` arguments of a state, as JSON text. */
export function sessionWriteArgsText(state: SessionState, now: number): string {
  return JSON.stringify({ workspaceKey: state.workspaceKey, contents: serializeAiWorkspaceSessionsFile(state, now) });
}

/** `sessionWriteArgsText` of a request that crossed to a worker. */
export function sessionWriteArgsTextOf(request: SessionSaveRequest): string {
  const sessions = request.sessions.map(({ session, hidden }): VisibleAgentSession => {
    if (hidden === undefined) return session;
    const visible: VisibleAgentSession = { ...session };
    visible[HIDDEN_MESSAGES] = hidden;
    return visible;
  });
  const state: SessionState = {
    workspaceKey: request.workspaceKey,
    activeSessionId: request.activeSessionId,
    sessions,
    runs: [],
    updatedAt: request.now,
    hiddenSessions: request.hiddenSessions,
  };
  return sessionWriteArgsText(state, request.now);
}

// The conversation "Attach current session" exports: the active session of
// the workspace's stored sessions.
import type { AgentSession } from "../../../platform/bridge/records";
import type { SessionState } from "../model/sessions/model";

export function activeSessionFromStore(state: Pick<SessionState, "activeSessionId" | "sessions">): AgentSession | null {
  return state.sessions.find((session) => session.id === state.activeSessionId) ?? null;
}

// The retry of an interrupted run: the user message it starts from, the
// session without the interrupted answer, and what the send path gets.
import type { SessionState } from "../model/sessions/model";
import { findRetryUserMessageIndexBeforeMessage, interruptedRunResumeContext, type ResumeState } from "./resume";
import type { SendInput } from "../run/controller";

export type InterruptedRunRetry = { state: SessionState; send: SendInput };

/**
 * Resending the user message at `userIndex` of the active session: the
 * answers after it are dropped and the message is reused; null when the
 * message would be an empty request.
 */
function planResendFromUserMessage(
  state: SessionState,
  userIndex: number,
  now: number,
  extra: NonNullable<SendInput["options"]>,
): InterruptedRunRetry | null {
  const session = state.sessions.find((item) => item.id === state.activeSessionId);
  const user = session?.messages[userIndex];
  if (!session || user?.role !== "user") return null;
  const images = user.images ?? [];
  const slashCommands = user.slashCommands ?? [];
  if (!user.content.trim() && images.length === 0 && !slashCommands.some((command) => command.allowEmptyMessage === true)) return null;
  const kept = session.messages.slice(0, userIndex + 1);
  return {
    state: {
      ...state,
      sessions: state.sessions.map((item) => (item.id === session.id ? { ...item, messages: kept, updatedAt: now } : item)),
    },
    send: {
      text: user.content,
      images,
      clearComposer: false,
      rememberHistory: false,
      options: {
        sessionId: session.id,
        historyBeforeMessageId: user.id,
        contextReferences: user.contextReferences ?? [],
        slashCommands,
        ...extra,
      },
    },
  };
}

/**
 * The retry of the interrupted answer `messageId` in the active session, or
 * null when there is nothing to send: no session, a running one, no user
 * message before it, or an empty request.
 */
export function planInterruptedRunRetry(
  state: SessionState & ResumeState,
  messageId: string,
  generating: boolean,
  now: number,
): InterruptedRunRetry | null {
  const session = state.sessions.find((item) => item.id === state.activeSessionId);
  if (!session || generating) return null;
  const userIndex = findRetryUserMessageIndexBeforeMessage(session.messages, messageId);
  if (userIndex < 0) return null;
  const { checkpoint, text } = interruptedRunResumeContext(state, session, messageId);
  return planResendFromUserMessage(state, userIndex, now, { interruptedRunResumeContext: text, runtimeRecovery: checkpoint });
}

/** Regenerate: the last user message of the active session sent again. */
export function planRegenerate(state: SessionState, generating: boolean, now: number): InterruptedRunRetry | null {
  const session = state.sessions.find((item) => item.id === state.activeSessionId);
  if (!session || generating) return null;
  const userIndex = session.messages.map((message) => message.role).lastIndexOf("user");
  return userIndex < 0 ? null : planResendFromUserMessage(state, userIndex, now, {});
}

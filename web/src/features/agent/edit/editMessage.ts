// Editing a sent user message and sending it again: the conversation is cut
// after the message, the message takes the new text, and the request is sent
// again like a retry. Pure state changes; the panel applies them.
import type { AgentMessage } from "../../../platform/bridge/records";
import { latestTokenStats } from "../checkpoint/model";
import type { SendInput } from "../run/controller";
import { titleFromMessage, type SessionState } from "../model/sessions/model";

export type EditedMessageResend = { state: SessionState; send: SendInput };

/** Whether the Edit action is offered on a message: a user message, no run active, not waiting as guidance. */
export function canEditUserMessage(message: AgentMessage, runActive: boolean): boolean {
  return message.role === "user" && !runActive && message.status !== "queued" && message.status !== "steering";
}

/**
 * The session with the user message `messageId` of the active session
 * replaced by `text` and everything after it removed, and the request that
 * sends it again; null when the session runs, the message is not a user
 * message of the active session, or the edited request would be empty.
 */
export function planEditedUserMessage(
  state: SessionState,
  messageId: string,
  text: string,
  generating: boolean,
  now: number,
): EditedMessageResend | null {
  if (generating) return null;
  const session = state.sessions.find((item) => item.id === state.activeSessionId);
  if (!session) return null;
  const index = session.messages.findIndex((message) => message.id === messageId);
  const original = index < 0 ? undefined : session.messages[index];
  if (!original || original.role !== "user") return null;
  const images = original.images ?? [];
  const slashCommands = original.slashCommands ?? [];
  const content = text.trim();
  if (!content && images.length === 0 && !slashCommands.some((command) => command.allowEmptyMessage === true)) return null;

  // The edited message is a new request: no statistics or status of the old one.
  const edited: AgentMessage = { ...original, content, createdAt: now };
  delete edited.contextTokenStats;
  delete edited.status;
  const messages = [...session.messages.slice(0, index), edited];
  const next = { ...session, messages, updatedAt: now };
  if (index === 0) next.title = titleFromMessage(content);
  const stats = latestTokenStats(messages);
  if (stats) next.contextTokenStats = stats;
  else delete next.contextTokenStats;

  return {
    state: { ...state, sessions: state.sessions.map((item) => (item.id === session.id ? next : item)), updatedAt: now },
    send: {
      text: content,
      images,
      clearComposer: false,
      rememberHistory: true,
      options: {
        sessionId: session.id,
        historyBeforeMessageId: edited.id,
        contextReferences: original.contextReferences ?? [],
        slashCommands,
      },
    },
  };
}

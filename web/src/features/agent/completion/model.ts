// Completion feedback of a finished agent run: which notices it gets, the
// notification window's payload, the unread notice of a session and the
// inline toasts of the main window. No React here.
import type { CompletionToastPayload } from "../../../platform/bridge/events";
import type { AgentSession } from "../../../platform/bridge/records";

export const COMPLETION_TOAST_CLOSE_MS = 5000;
export const COMPLETION_TOAST_EXIT_MS = 180;
export const MAX_INLINE_COMPLETION_TOASTS = 3;
export const COMPLETION_BROWSER_NOTIFICATION_TAG = "brackwen-ai-session-completed";
export const COMPLETION_BROWSER_NOTIFICATION_CLOSE_MS = 9000;

type Translate = (key: string, params?: Record<string, string | number>) => string;

export type CompletionFeedbackVisibility = { showExternalToast: boolean; showInlineToast: boolean };

export function completionFeedbackVisibility(
  viewed: boolean,
  focused: boolean,
  minimized: boolean,
): CompletionFeedbackVisibility {
  const showExternalToast = !viewed && !focused;
  return { showExternalToast, showInlineToast: showExternalToast && minimized };
}

export type NoncedCompletionToastPayload = CompletionToastPayload & { nonce: number };

export function fallbackCompletionToastPayload(t: Translate): CompletionToastPayload {
  return {
    title: t("ai.session.completedToastTitle"),
    status: t("ai.session.completedToastStatus"),
    body: t("ai.session.completedNotificationBody", { title: t("ai.session.new") }),
    sessionId: "",
  };
}

function text(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

export function normalizeCompletionToastPayload(t: Translate, payload: Partial<Record<keyof CompletionToastPayload, unknown>>): CompletionToastPayload {
  const fallback = fallbackCompletionToastPayload(t);
  return {
    title: text(payload.title) || fallback.title,
    status: text(payload.status) || fallback.status,
    body: text(payload.body) || fallback.body,
    sessionId: text(payload.sessionId),
  };
}

/** The payload of the notification window's own address. */
export function readCompletionToastPayload(t: Translate, search: string): CompletionToastPayload {
  const query = new URLSearchParams(search);
  return normalizeCompletionToastPayload(t, {
    title: query.get("title") ?? "",
    status: query.get("status") ?? "",
    body: query.get("body") ?? "",
    sessionId: query.get("sessionId") ?? "",
  });
}

export function sessionHasUnreadCompletion(session: Pick<AgentSession, "completedNoticeAt">): boolean {
  return typeof session.completedNoticeAt === "number" && Number.isFinite(session.completedNoticeAt);
}

const RUNNING_MESSAGE_STATUSES = new Set(["queued", "steering", "streaming"]);

export type SessionActivityKind = "running" | "completed" | "idle";

/** How the session list shows a session: running wins over an unread completion. */
export function sessionActivityKind(session: AgentSession, generating: boolean): SessionActivityKind {
  const running =
    generating ||
    session.messages.some(
      (message) =>
        RUNNING_MESSAGE_STATUSES.has(message.status ?? "") ||
        (message.subagents ?? []).some((subagent) => subagent.status === "running"),
    );
  if (running) return "running";
  return sessionHasUnreadCompletion(session) ? "completed" : "idle";
}

type SessionsState<S extends AgentSession> = { sessions: S[]; updatedAt: number };

function withoutNotice<S extends AgentSession>(session: S, now: number): S {
  const next: S = { ...session, updatedAt: now };
  delete next.completedNoticeAt;
  delete next.completedNoticeMessageId;
  return next;
}

/**
 * The session's unread notice after a finished run: set (with the run's
 * assistant message) when the user did not see it finish, removed when they did.
 */
export function withCompletionNotice<S extends AgentSession, T extends SessionsState<S>>(
  state: T,
  sessionId: string,
  messageId: string,
  viewed: boolean,
  now: number,
): T {
  if (!state.sessions.some((session) => session.id === sessionId)) return state;
  const sessions = state.sessions.map((session) => {
    if (session.id !== sessionId) return session;
    const next = withoutNotice(session, now);
    if (!viewed) {
      next.completedNoticeAt = now;
      next.completedNoticeMessageId = messageId;
    }
    return next;
  });
  return { ...state, sessions, updatedAt: now };
}

/** The state with the session's unread notice cleared; the same state when it has none. */
export function withCompletionViewed<S extends AgentSession, T extends SessionsState<S>>(
  state: T,
  sessionId: string,
  now: number,
): T {
  const target = state.sessions.find((session) => session.id === sessionId);
  if (!target || !sessionHasUnreadCompletion(target)) return state;
  const sessions = state.sessions.map((session) => {
    return session.id === sessionId ? withoutNotice(session, now) : session;
  });
  return { ...state, sessions, updatedAt: now };
}

export type InlineCompletionToast = { id: string; sessionId: string; title: string; exiting: boolean };

/** The list with `toast` appended, keeping at most three. */
export function addInlineCompletionToast(
  toasts: readonly InlineCompletionToast[],
  toast: InlineCompletionToast,
): InlineCompletionToast[] {
  return [...toasts.slice(-(MAX_INLINE_COMPLETION_TOASTS - 1)), toast];
}

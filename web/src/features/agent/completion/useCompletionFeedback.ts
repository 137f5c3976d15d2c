// The agent pane's side of a finished run: the chime, the notification
// window or desktop notification, the inline toasts and the unread notice,
// and the session choice that the notification window sends back.
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { listenCurrentWindowFocusChanged, listenSelectAiSessionEvents } from "../../../platform/bridge/events";
import type { AgentSession } from "../../../platform/bridge/records";
import { showCompletionToastWindow } from "../../../platform/bridge/shell";
import { isCurrentWindowMinimized } from "../../../platform/bridge/window";
import { displaySessionTitle } from "../model/sessions/actions";
import { createId, type SessionState } from "../model/sessions/model";
import { playCompletionSound, primeCompletionSound } from "./chime";
import {
  addInlineCompletionToast,
  COMPLETION_TOAST_CLOSE_MS,
  COMPLETION_TOAST_EXIT_MS,
  completionFeedbackVisibility,
  sessionHasUnreadCompletion,
  withCompletionNotice,
  withCompletionViewed,
  type InlineCompletionToast,
} from "./model";
import { isAppFocusedAndVisible, resolveAppFocusedAndVisible, showCompletionSystemNotification } from "./notify";

type Translate = (key: string, params?: Record<string, string | number>) => string;

export type CompletionFeedbackInputs = {
  state: SessionState;
  setState: Dispatch<SetStateAction<SessionState>>;
  selectSession: (sessionId: string) => void;
  t: Translate;
};

// The session state as the next render will see it, every queued change
// applied; the change itself leaves the state as it is.
function queuedSessionState(setState: Dispatch<SetStateAction<SessionState>>): Promise<SessionState> {
  return new Promise((resolve) =>
    setState((previous) => {
      resolve(previous);
      return previous;
    }),
  );
}

export function useCompletionFeedback(inputs: CompletionFeedbackInputs) {
  const latest = useRef(inputs);
  useEffect(() => {
    latest.current = inputs;
  });
  const appFocused = useRef(true);
  const [toasts, setToasts] = useState<InlineCompletionToast[]>([]);
  const timers = useRef(new Set<number>());
  const later = useCallback((work: () => void, ms: number) => {
    const id = window.setTimeout(() => {
      timers.current.delete(id);
      work();
    }, ms);
    timers.current.add(id);
  }, []);
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const id of pending) window.clearTimeout(id);
      pending.clear();
    };
  }, []);

  const updateWorkspace = useCallback(
    (workspaceKey: string, update: (state: SessionState) => SessionState) =>
      latest.current.setState((previous) => (previous.workspaceKey === workspaceKey ? update(previous) : previous)),
    [],
  );

  const dismissCompletionToast = useCallback(
    (toastId: string) => {
      setToasts((list) => list.map((toast) => (toast.id === toastId ? { ...toast, exiting: true } : toast)));
      later(() => setToasts((list) => list.filter((toast) => toast.id !== toastId)), COMPLETION_TOAST_EXIT_MS);
    },
    [later],
  );

  const markSessionCompletionViewed = useCallback(
    (workspaceKey: string, sessionId: string) =>
      updateWorkspace(workspaceKey, (state) => withCompletionViewed(state, sessionId, Date.now())),
    [updateWorkspace],
  );

  const markSessionCompleted = useCallback(
    async (workspaceKey: string, sessionId: string, messageId: string) => {
      const [focused, minimized] = await Promise.all([resolveAppFocusedAndVisible(), isCurrentWindowMinimized().catch(() => false)]);
      appFocused.current = focused;
      // The state with every change made so far: the last rendered one may not have the
      // title that the run's first message gave the session yet.
      const state = await queuedSessionState(latest.current.setState);
      const { t } = latest.current;
      const viewed = focused && state.activeSessionId === sessionId;
      const visibility = completionFeedbackVisibility(viewed, focused, minimized);
      const session = state.sessions.find((item) => item.id === sessionId);
      if (session) {
        const title = displaySessionTitle(session, t);
        playCompletionSound();
        if (visibility.showExternalToast) {
          const toastTitle = t("ai.session.completedToastTitle");
          const notificationBody = t("ai.session.completedNotificationBody", { title });
          if (visibility.showInlineToast) {
            const toast = { id: createId("completion-toast"), sessionId, title, exiting: false };
            setToasts((list) => addInlineCompletionToast(list, toast));
            later(() => dismissCompletionToast(toast.id), COMPLETION_TOAST_CLOSE_MS);
          }
          const shown = await showCompletionToastWindow({
            title: toastTitle,
            status: t("ai.session.completedToastStatus"),
            body: t("ai.session.completedToast", { title }),
            sessionId,
          }).catch(() => false);
          if (!shown) {
            void showCompletionSystemNotification(toastTitle, notificationBody, () => latest.current.selectSession(sessionId));
          }
        }
      }
      updateWorkspace(workspaceKey, (current) => withCompletionNotice(current, sessionId, messageId, viewed, Date.now()));
    },
    [dismissCompletionToast, later, updateWorkspace],
  );

  // The notification window's click selects the session here.
  useEffect(() => {
    const unlisten = listenSelectAiSessionEvents((sessionId) => {
      if (typeof sessionId === "string" && sessionId.trim()) latest.current.selectSession(sessionId);
    });
    return () => unlisten?.();
  }, []);

  // A gesture lets a suspended audio context play the next chime.
  useEffect(() => {
    window.addEventListener("pointerdown", primeCompletionSound, true);
    window.addEventListener("keydown", primeCompletionSound, true);
    return () => {
      window.removeEventListener("pointerdown", primeCompletionSound, true);
      window.removeEventListener("keydown", primeCompletionSound, true);
    };
  }, []);

  // The shown session's unread notice is cleared once the user is looking at it.
  const clearShownNotice = useCallback(async () => {
    const { state } = latest.current;
    const active = state.sessions.find((session) => session.id === state.activeSessionId);
    if (!active || !sessionHasUnreadCompletion(active)) return;
    const focused = await resolveAppFocusedAndVisible().catch(() => isAppFocusedAndVisible());
    appFocused.current = focused;
    if (focused) markSessionCompletionViewed(state.workspaceKey, active.id);
  }, [markSessionCompletionViewed]);

  const active: AgentSession | undefined = inputs.state.sessions.find((session) => session.id === inputs.state.activeSessionId);
  const noticeAt = active?.completedNoticeAt;
  useEffect(() => {
    void clearShownNotice();
  }, [inputs.state.activeSessionId, inputs.state.workspaceKey, noticeAt, clearShownNotice]);

  useEffect(() => {
    const onFocus = () => void clearShownNotice();
    const onVisible = () => {
      if (document.visibilityState === "visible") void clearShownNotice();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisible);
    const unlisten = listenCurrentWindowFocusChanged((focused) => {
      if (focused) void clearShownNotice();
    });
    return () => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisible);
      unlisten?.();
    };
  }, [clearShownNotice]);

  // Another workspace starts with no inline toasts.
  const [toastWorkspace, setToastWorkspace] = useState(inputs.state.workspaceKey);
  if (toastWorkspace !== inputs.state.workspaceKey) {
    setToastWorkspace(inputs.state.workspaceKey);
    setToasts([]);
  }

  return { completionToasts: toasts, dismissCompletionToast, markSessionCompleted };
}

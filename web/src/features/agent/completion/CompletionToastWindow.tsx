// The page of the completion notification window: one payload at a time,
// closed five seconds after the last one, a click brings the main window back
// on the finished session.
import { useCallback, useEffect, useRef, useState } from "react";
import { useI18n } from "../../../shared/i18n/I18nProvider";
import { listenCompletionToastWindowEvents } from "../../../platform/bridge/events";
import { closeCompletionToastWindow, focusMainWindow } from "../../../platform/bridge/shell";
import {
  COMPLETION_TOAST_CLOSE_MS,
  COMPLETION_TOAST_EXIT_MS,
  normalizeCompletionToastPayload,
  readCompletionToastPayload,
  type NoncedCompletionToastPayload,
} from "./model";
import "./completion.css";

export function CompletionToastWindow() {
  const { t } = useI18n();
  const [payload, setPayload] = useState<NoncedCompletionToastPayload>(() => ({
    ...readCompletionToastPayload(t, window.location.search),
    nonce: Date.now(),
  }));
  const [exiting, setExiting] = useState(false);
  const closing = useRef<number | null>(null);
  const exitTimer = useRef<number | null>(null);

  useEffect(() => {
    document.documentElement.classList.add("completion-toast-page");
    return () => document.documentElement.classList.remove("completion-toast-page");
  }, []);

  // Begins to close at most once per payload: the exit animation, then the window goes.
  const beginClose = useCallback(() => {
    if (closing.current === payload.nonce) return;
    closing.current = payload.nonce;
    setExiting(true);
    exitTimer.current = window.setTimeout(() => void closeCompletionToastWindow(), COMPLETION_TOAST_EXIT_MS);
  }, [payload.nonce]);

  useEffect(() => {
    const unlisten = listenCompletionToastWindowEvents((next) => {
      if (exitTimer.current !== null) window.clearTimeout(exitTimer.current);
      exitTimer.current = null;
      closing.current = null;
      setExiting(false);
      setPayload({ ...normalizeCompletionToastPayload(t, next), nonce: Date.now() });
    });
    return () => unlisten?.();
  }, [t]);

  useEffect(() => {
    const timer = window.setTimeout(beginClose, COMPLETION_TOAST_CLOSE_MS);
    return () => window.clearTimeout(timer);
  }, [beginClose]);

  useEffect(
    () => () => {
      if (exitTimer.current !== null) window.clearTimeout(exitTimer.current);
    },
    [],
  );

  const open = () => {
    void focusMainWindow(payload.sessionId);
    beginClose();
  };

  return (
    <div className="completion-toast-root completion-toast-frame">
      <div
        key={payload.nonce}
        className={`completion-toast-card${exiting ? " exiting" : ""}`}
        role="button"
        tabIndex={0}
        data-session-id={payload.sessionId}
        onClick={open}
        onKeyDown={(event) => {
          if (event.key === "Enter" || event.key === " ") open();
        }}
      >
        <div className="completion-toast-icon" aria-hidden="true">
          B
        </div>
        <div className="completion-toast-text">
          <div className="completion-toast-heading">
            <span className="completion-toast-title">{payload.title}</span>
            <span className="completion-toast-status">
              <span aria-hidden="true">✓</span> {payload.status}
            </span>
          </div>
          <div className="completion-toast-body">{payload.body}</div>
        </div>
        <button
          type="button"
          className="completion-toast-close"
          aria-label={t("window.close")}
          title={t("window.close")}
          onClick={(event) => {
            event.stopPropagation();
            beginClose();
          }}
        >
          ×
        </button>
      </div>
    </div>
  );
}

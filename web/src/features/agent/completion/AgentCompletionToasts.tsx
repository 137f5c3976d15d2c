// The inline completion toasts at the bottom right of the main window.
import type { InlineCompletionToast } from "./model";
import "./completion.css";

type Translate = (key: string, params?: Record<string, string | number>) => string;

export function AgentCompletionToasts(props: {
  completionToasts: readonly InlineCompletionToast[];
  selectSession: (sessionId: string) => void;
  dismissCompletionToast: (toastId: string) => void;
  t: Translate;
}) {
  const { t } = props;
  if (props.completionToasts.length === 0) return null;
  return (
    <div className="agent-inline-toasts">
      {props.completionToasts.map((toast) => (
        <button
          key={toast.id}
          type="button"
          className={`agent-inline-toast${toast.exiting ? " exiting" : ""}`}
          aria-label={t("ai.session.completedNotificationBody", { title: toast.title })}
          onClick={() => {
            props.selectSession(toast.sessionId);
            props.dismissCompletionToast(toast.id);
          }}
        >
          <span className="completion-toast-icon" aria-hidden="true">
            B
          </span>
          <span className="completion-toast-text">
            <span className="completion-toast-heading">
              <span className="completion-toast-title">{t("ai.session.completedToastTitle")}</span>
              <span className="completion-toast-status">
                <span aria-hidden="true">✓</span> {t("ai.session.completedToastStatus")}
              </span>
            </span>
            <span className="agent-inline-toast-body">{t("ai.session.completedToast", { title: toast.title })}</span>
          </span>
        </button>
      ))}
    </div>
  );
}

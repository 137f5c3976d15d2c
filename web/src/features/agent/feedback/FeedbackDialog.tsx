// The Quick Feedback dialog: category, message, contact and attachments
// (screenshots, session files, the current conversation), sent to the
// feedback service.
import { useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type DragEvent } from "react";
import { useI18n } from "../../../shared/i18n/I18nProvider";
import { exportSecretsFromSettings, exportFileName, sessionToMarkdown } from "../export/sessionMarkdown";
import { displaySessionTitle } from "../model/sessions/actions";
import { loadAiWorkspaceSessions } from "../session-store";
import type { AiSettings } from "../../../workbench/ai-settings/model/model";
import {
  admitAttachments,
  bytesToBase64,
  formatFileSize,
  FEEDBACK_MAX_ATTACHMENT_COUNT,
  FEEDBACK_MAX_FILE_BYTES,
  FEEDBACK_MAX_TOTAL_BYTES,
  type AttachmentKind,
  type AttachmentSource,
  type FeedbackAttachment,
  type FeedbackFile,
} from "./attachments";
import { feedbackErrorMessage, FeedbackSubmissionError, submitFeedback, type FeedbackCategory } from "./submit";
import { activeSessionFromStore } from "./currentSession";

const CATEGORIES: FeedbackCategory[] = ["bug", "suggestion", "experience", "other"];

export type FeedbackDialogProps = {
  endpoint: string;
  settings: AiSettings;
  extraSecrets?: readonly string[];
  appVersion: string;
  defaultContact: string;
  workspacePath: string | null;
  onClose: () => void;
  fetch?: typeof fetch;
};

type Problem = { key: string; params?: Record<string, string | number> };

export function FeedbackDialog(props: FeedbackDialogProps) {
  const { t, locale } = useI18n();
  const [category, setCategory] = useState<FeedbackCategory>("bug");
  const [message, setMessage] = useState("");
  const [contact, setContact] = useState(props.defaultContact);
  const [attachments, setAttachments] = useState<FeedbackAttachment[]>([]);
  const [problem, setProblem] = useState<Problem | null>(null);
  const [sending, setSending] = useState(false);
  const [submittedId, setSubmittedId] = useState<string | null>(null);
  const messageRef = useRef<HTMLTextAreaElement>(null);
  const screenshotInput = useRef<HTMLInputElement>(null);
  const sessionInput = useRef<HTMLInputElement>(null);
  const latest = useRef(attachments);
  useLayoutEffect(() => {
    latest.current = attachments;
  });

  useEffect(() => messageRef.current?.focus(), []);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !sending) props.onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [sending, props]);

  const addFiles = (files: readonly FeedbackFile[], kind?: AttachmentKind, source?: AttachmentSource) => {
    const result = admitAttachments(latest.current, files, kind, source);
    latest.current = result.attachments;
    setAttachments(result.attachments);
    setProblem(result.error);
  };

  const attachCurrentSession = async () => {
    try {
      const session = activeSessionFromStore(await loadAiWorkspaceSessions(props.workspacePath));
      if (!session || session.messages.length === 0) {
        setProblem({ key: "feedback.error.noConversation" });
        return;
      }
      const secrets = exportSecretsFromSettings(props.settings, props.extraSecrets ?? []);
      const markdown = sessionToMarkdown(session, secrets, t);
      const file = new File([markdown], exportFileName(displaySessionTitle(session, t), "brackwen-session"), { type: "text/markdown" });
      addFiles([file], "conversation", "current-session");
    } catch {
      setProblem({ key: "feedback.error.loadConversation" });
    }
  };

  const send = async () => {
    if (!message.trim()) {
      setProblem({ key: "feedback.error.messageRequired" });
      messageRef.current?.focus();
      return;
    }
    setSending(true);
    setProblem(null);
    try {
      const encoded = await Promise.all(
        attachments.map(async (item) => ({
          name: item.file.name,
          mediaType: item.mediaType,
          size: item.file.size,
          source: item.source,
          base64: bytesToBase64(new Uint8Array(await item.file.arrayBuffer())),
        })),
      );
      const reply = await submitFeedback(
        {
          category,
          message: message.trim(),
          contact: contact.trim(),
          appVersion: props.appVersion,
          locale,
          platform: navigator.userAgent,
          attachments: encoded,
        },
        { endpoint: props.endpoint, fetch: props.fetch },
      );
      setSubmittedId(reply.id);
    } catch (error) {
      setProblem(feedbackErrorMessage(error instanceof FeedbackSubmissionError ? error.code : "network"));
    } finally {
      setSending(false);
    }
  };

  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    addFiles(Array.from(event.dataTransfer.files));
  };
  const onPaste = (event: ClipboardEvent) => {
    const images = Array.from(event.clipboardData.files).filter((file) => file.type.startsWith("image/"));
    if (images.length === 0) return;
    event.preventDefault();
    addFiles(images, "screenshot");
  };

  const problemText = problem ? t(problem.key, problem.params) : "";
  return (
    <div className="feedback-backdrop" onMouseDown={(event) => event.target === event.currentTarget && !sending && props.onClose()}>
      <div className="feedback-dialog" role="dialog" aria-modal="true" aria-label={t("feedback.title")} onPaste={onPaste}>
        {submittedId !== null ? (
          <div className="feedback-success">
            <h2>{t("feedback.successTitle")}</h2>
            <p>{t("feedback.successDetail", { id: submittedId })}</p>
            <button type="button" onClick={props.onClose}>
              {t("dialog.confirm")}
            </button>
          </div>
        ) : (
          <>
            <h2>{t("feedback.title")}</h2>
            <p className="feedback-subtitle">{t("feedback.subtitle")}</p>
            <label className="feedback-field">
              <span>{t("feedback.category")}</span>
              <select value={category} onChange={(event) => setCategory(event.currentTarget.value as FeedbackCategory)}>
                {CATEGORIES.map((id) => (
                  <option key={id} value={id}>
                    {t(`feedback.category.${id}`)}
                  </option>
                ))}
              </select>
            </label>
            <label className="feedback-field">
              <span>{t("feedback.message")}</span>
              <textarea
                ref={messageRef}
                maxLength={8000}
                placeholder={t("feedback.messagePlaceholder")}
                value={message}
                onChange={(event) => setMessage(event.currentTarget.value)}
              />
            </label>
            <label className="feedback-field">
              <span>{t("feedback.contact")}</span>
              <input maxLength={320} placeholder={t("feedback.contactPlaceholder")} value={contact} onChange={(event) => setContact(event.currentTarget.value)} />
            </label>
            <div className="feedback-attachments">
              <span>{t("feedback.attachments")}</span>
              <span className="feedback-limit">
                {t("feedback.attachmentLimit", {
                  count: FEEDBACK_MAX_ATTACHMENT_COUNT,
                  size: formatFileSize(FEEDBACK_MAX_FILE_BYTES),
                  total: formatFileSize(FEEDBACK_MAX_TOTAL_BYTES),
                })}
              </span>
              <button type="button" onClick={() => screenshotInput.current?.click()}>
                {t("feedback.addScreenshot")}
              </button>
              <button type="button" onClick={() => sessionInput.current?.click()}>
                {t("feedback.addConversationFile")}
              </button>
              <button type="button" className="feedback-attach-session" onClick={() => void attachCurrentSession()}>
                {t("feedback.attachCurrentConversation")}
              </button>
              <input
                ref={screenshotInput}
                className="visually-hidden"
                type="file"
                multiple
                accept="image/png,image/jpeg,image/webp,image/gif"
                data-testid="feedback-screenshot-input"
                onChange={(event) => {
                  addFiles(Array.from(event.currentTarget.files ?? []), "screenshot");
                  event.currentTarget.value = "";
                }}
              />
              <input
                ref={sessionInput}
                className="visually-hidden"
                type="file"
                accept=".md,.json,.txt"
                data-testid="feedback-session-input"
                onChange={(event) => {
                  addFiles(Array.from(event.currentTarget.files ?? []), "conversation");
                  event.currentTarget.value = "";
                }}
              />
              <div className="feedback-drop-zone" onDragOver={(event) => event.preventDefault()} onDrop={onDrop}>
                {t("feedback.dropHint")}
              </div>
              <ul className="feedback-attachment-list">
                {attachments.map((item) => (
                  <li key={`${item.file.name}:${item.file.size}:${item.file.lastModified}`} data-source={item.source}>
                    <span>{item.file.name}</span> <span>{formatFileSize(item.file.size)}</span>
                    <button
                      type="button"
                      aria-label={t("feedback.removeAttachment", { name: item.file.name })}
                      onClick={() => {
                        const next = latest.current.filter((other) => other !== item);
                        latest.current = next;
                        setAttachments(next);
                      }}
                    >
                      ×
                    </button>
                  </li>
                ))}
              </ul>
            </div>
            <p className="feedback-privacy">{t("feedback.privacy")}</p>
            {problemText && (
              <p className="feedback-error" role="alert">
                {problemText}
              </p>
            )}
            <div className="feedback-actions">
              <button type="button" disabled={sending} onClick={props.onClose}>
                {t("dialog.cancel")}
              </button>
              <button type="button" className="feedback-send" disabled={sending || !message.trim()} onClick={() => void send()}>
                {t(sending ? "feedback.sending" : "feedback.send")}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}

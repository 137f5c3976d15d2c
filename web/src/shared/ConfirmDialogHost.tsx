import { type KeyboardEvent, useCallback, useEffect, useRef, useSyncExternalStore } from "react";
import { useI18n } from "./i18n/I18nProvider";
import { answerConfirmQuestion, currentConfirmQuestion, subscribeConfirmQuestions, type ConfirmQuestion } from "./confirm";
import { ModalDialog } from "./ModalDialog";

// The snapshot must keep its identity while the question stays the same.
let lastSnapshot: ConfirmQuestion | null = null;
function snapshot(): ConfirmQuestion | null {
  const current = currentConfirmQuestion();
  if (current?.id !== lastSnapshot?.id) lastSnapshot = current;
  return lastSnapshot;
}

/** Shows the questions of `confirmAction` as the program's own modal dialog. */
export function ConfirmDialogHost() {
  const question = useSyncExternalStore(subscribeConfirmQuestions, snapshot, () => null);
  return question ? <ConfirmDialog key={question.id} question={question} /> : null;
}

function ConfirmDialog({ question }: { question: ConfirmQuestion }) {
  const { t } = useI18n();
  const okRef = useRef<HTMLButtonElement>(null);
  const cardRef = useRef<HTMLDivElement>(null);
  // The focus goes back where it was once the question is answered.
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    okRef.current?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, []);
  const cancel = useCallback(() => answerConfirmQuestion(question.id, false), [question.id]);
  // Tab and Shift+Tab stay on the dialog's buttons while it is open.
  const keepFocus = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Tab") return;
    const buttons = [...(cardRef.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])];
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = (at + (event.shiftKey ? -1 : 1) + buttons.length) % buttons.length;
    event.preventDefault();
    buttons[next].focus();
  };
  return (
    <ModalDialog title={t("dialog.confirmTitle")} onClose={cancel} className="confirm-dialog">
      <div ref={cardRef} onKeyDown={keepFocus} data-question={question.id}>
        <p className="modal-message confirm-dialog-message">{question.message}</p>
        <div className="modal-actions">
          <button type="button" className="confirm-dialog-cancel" onClick={cancel}>
            {t("dialog.cancel")}
          </button>
          <button type="button" className="primary confirm-dialog-ok" ref={okRef} onClick={() => answerConfirmQuestion(question.id, true)}>
            {t("dialog.confirm")}
          </button>
        </div>
      </div>
    </ModalDialog>
  );
}

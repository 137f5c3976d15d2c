import { createContext, type ReactNode, useCallback, useContext, useEffect, useRef, useState } from "react";
import { useI18n } from "./i18n/I18nProvider";
import { ModalDialog } from "./ModalDialog";
import { readStoredText, writeStoredText } from "../platform/storage";

export const CLIPBOARD_READ_ALLOWED_KEY = "brackwen.clipboardReadAllowed";

type ClipboardAccess = { requestClipboardReadAccess: () => Promise<boolean> };

const ClipboardAccessContext = createContext<ClipboardAccess | null>(null);

/**
 * Asks once per program run before any part of the interface reads the
 * system clipboard. The answer "allow" lasts in session storage.
 */
export function ClipboardAccessProvider({ children }: { children: ReactNode }) {
  const pending = useRef<((allowed: boolean) => void) | null>(null);
  const [open, setOpen] = useState(false);

  const settle = useCallback((allowed: boolean) => {
    const resolve = pending.current;
    pending.current = null;
    setOpen(false);
    if (allowed) writeStoredText(CLIPBOARD_READ_ALLOWED_KEY, "true", "session");
    resolve?.(allowed);
  }, []);

  const requestClipboardReadAccess = useCallback((): Promise<boolean> => {
    if (readStoredText(CLIPBOARD_READ_ALLOWED_KEY, "session") === "true") return Promise.resolve(true);
    return new Promise<boolean>((resolve) => {
      // A newer request takes the place of one still waiting for an answer.
      pending.current?.(false);
      pending.current = resolve;
      setOpen(true);
    });
  }, []);

  useEffect(() => () => pending.current?.(false), []);

  return (
    <ClipboardAccessContext.Provider value={{ requestClipboardReadAccess }}>
      {children}
      {open && <ClipboardPermissionDialog onAnswer={settle} />}
    </ClipboardAccessContext.Provider>
  );
}

function ClipboardPermissionDialog({ onAnswer }: { onAnswer: (allowed: boolean) => void }) {
  const { t } = useI18n();
  const allowRef = useRef<HTMLButtonElement>(null);
  useEffect(() => allowRef.current?.focus(), []);
  const cancel = useCallback(() => onAnswer(false), [onAnswer]);
  return (
    <ModalDialog title={t("clipboard.permission.title")} onClose={cancel} className="clipboard-permission-dialog">
      <p className="modal-message">{t("clipboard.permission.message")}</p>
      <p className="modal-detail">{t("clipboard.permission.detail")}</p>
      <div className="modal-actions">
        <button type="button" onClick={cancel}>
          {t("dialog.cancel")}
        </button>
        <button type="button" className="primary" ref={allowRef} onClick={() => onAnswer(true)}>
          {t("clipboard.permission.allow")}
        </button>
      </div>
    </ModalDialog>
  );
}

export function useClipboardAccess(): ClipboardAccess {
  const value = useContext(ClipboardAccessContext);
  if (value === null) throw new Error("useClipboardAccess must be used inside ClipboardAccessProvider");
  return value;
}

import { type ReactNode, type RefObject, useEffect, useRef } from "react";
import { installDismissListeners } from "./model/dismiss";

export type ModalDialogProps = {
  title: string;
  onClose: () => void;
  children: ReactNode;
  className?: string;
  /** Pressing the backdrop closes the dialog. */
  closeOnBackdrop?: boolean;
};

// The cards of the open dialogs, the newest last: only the newest keeps the keyboard.
const openCards: HTMLElement[] = [];

/**
 * Keeps the keyboard in the card while it is the newest open dialog: focus
 * that something behind it takes (a terminal whose shell has just started,
 * a pane that has just loaded) goes back to what had it in the card, else
 * to the close button. A key meant for the dialog never reaches what is
 * behind it.
 */
function useKeptFocus(cardRef: RefObject<HTMLDivElement | null>) {
  useEffect(() => {
    const card = cardRef.current;
    if (!card) return;
    openCards.push(card);
    // What the dialog's content focused as it was drawn, before this ran.
    let last = document.activeElement instanceof HTMLElement && card.contains(document.activeElement) ? document.activeElement : null;
    const keep = (event: FocusEvent) => {
      if (!(event.target instanceof HTMLElement)) return;
      if (card.contains(event.target)) {
        last = event.target;
        return;
      }
      // A dialog already taken off the page lets the focus go back where it was.
      if (openCards[openCards.length - 1] !== card || !card.isConnected) return;
      const back = last?.isConnected && card.contains(last) ? last : card.querySelector<HTMLElement>(".modal-close");
      back?.focus();
    };
    document.addEventListener("focusin", keep, true);
    return () => {
      document.removeEventListener("focusin", keep, true);
      openCards.splice(openCards.indexOf(card), 1);
    };
  }, [cardRef]);
}

/** A modal card over a backdrop; Escape and the close button call `onClose`; the card keeps the keyboard while open. */
export function ModalDialog({ title, onClose, children, className, closeOnBackdrop = false }: ModalDialogProps) {
  const cardRef = useRef<HTMLDivElement>(null);
  useKeptFocus(cardRef);
  useEffect(
    () =>
      installDismissListeners(window, {
        onEscape: (event) => {
          event.preventDefault();
          onClose();
        },
      }),
    [onClose],
  );
  return (
    <div
      className="modal-backdrop"
      onPointerDown={(event) => {
        if (closeOnBackdrop && event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={cardRef}
        className={`modal-card${className ? ` ${className}` : ""}`}
        role="dialog"
        aria-modal="true"
        aria-label={title}
      >
        <div className="modal-header">
          <h2 className="modal-title">{title}</h2>
          <button type="button" className="modal-close" aria-label="×" onClick={onClose}>
            ×
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

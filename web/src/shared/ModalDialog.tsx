import { type ReactNode, useEffect, useRef } from "react";
import { installDismissListeners } from "./model/dismiss";

export type ModalDialogProps = {
  title: string;
  onClose: () => void;
  children: ReactNode;
  className?: string;
  /** Pressing the backdrop closes the dialog. */
  closeOnBackdrop?: boolean;
};

/** A modal card over a backdrop; Escape and the close button call `onClose`. */
export function ModalDialog({ title, onClose, children, className, closeOnBackdrop = false }: ModalDialogProps) {
  const cardRef = useRef<HTMLDivElement>(null);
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

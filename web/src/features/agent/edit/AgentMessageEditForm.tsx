import { useEffect, useRef, useState, type KeyboardEvent } from "react";

type Translate = (key: string, params?: Record<string, string | number>) => string;

/** The edit form of a sent user message, in place of its text: Escape cancels, Ctrl+Enter or Cmd+Enter sends. */
export function AgentMessageEditForm(props: {
  initialText: string;
  onCancel: () => void;
  onSubmit: (text: string) => void;
  /** Whether the edited request may be empty (images or a slash command that allows it). */
  allowEmpty: boolean;
  t: Translate;
}) {
  const { t } = props;
  const [text, setText] = useState(props.initialText);
  const input = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const field = input.current;
    if (!field) return;
    field.focus();
    field.setSelectionRange(field.value.length, field.value.length);
  }, []);
  const canSend = props.allowEmpty || text.trim().length > 0;
  const submit = () => {
    if (canSend) props.onSubmit(text);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      props.onCancel();
    } else if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      submit();
    }
  };
  return (
    <form
      className="agent-message-edit-form"
      onSubmit={(event) => {
        event.preventDefault();
        submit();
      }}
    >
      <textarea
        ref={input}
        className="agent-message-edit-input"
        aria-label={t("ai.editMessage")}
        rows={3}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="agent-message-edit-actions">
        <button type="button" className="agent-message-edit-cancel" onClick={props.onCancel}>
          {t("dialog.cancel")}
        </button>
        <button type="submit" className="agent-message-edit-send" disabled={!canSend}>
          {t("ai.send")}
        </button>
      </div>
    </form>
  );
}

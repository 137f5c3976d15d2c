import { useState, type ClipboardEvent, type KeyboardEvent } from "react";
import { i18nMessage, type StatusMessage } from "../../../shared/i18n/model/translate";
import type { AgentContextReference, AgentImageAttachment, AiSlashCommandSelection, ContextTokenStats } from "../../../platform/bridge/records";
import { ContextTokenMeter } from "../budget/ContextTokenMeter";
import { imageFilesOfClipboard, readPastedImages } from "../model/compose/images";
import { parseAgentMessageCopyText } from "../model/compose/request";
import {
  addSelectedSlashCommand,
  filterSlashCommands,
  groupSlashCommands,
  moveSlashHighlight,
  removeSlashQueryFromInput,
  slashCommandDisplay,
  slashCommandQuery,
} from "../model/compose/slash";

type Translate = (key: string, params?: Record<string, string | number>) => string;

export type ComposerState = {
  text: string;
  images: AgentImageAttachment[];
  slashCommands: AiSlashCommandSelection[];
};

/** The message box with its reference, slash command and image chips, the slash menu and the context meter. */
export function AgentComposer(props: {
  composer: ComposerState;
  setComposer: (update: (previous: ComposerState) => ComposerState) => void;
  references: readonly AgentContextReference[];
  onRemoveReference: (id: string) => void;
  onRestoreReferences: (references: readonly AgentContextReference[]) => void;
  slashCommandList: readonly AiSlashCommandSelection[];
  meterStats: ContextTokenStats;
  meterHidden: boolean;
  setStatus: (message: StatusMessage) => void;
  /** Whether the shown session runs: the button then stops or steers. */
  running: boolean;
  disabled: boolean;
  onSubmit: () => void;
  t: Translate;
}) {
  const { composer, setComposer, references, t } = props;
  const [menu, setMenu] = useState<{ open: boolean; highlight: number; fromButton: boolean }>({
    open: false,
    highlight: 0,
    fromButton: false,
  });
  const typedQuery = slashCommandQuery(composer.text);
  const query = menu.fromButton ? "" : typedQuery;
  const menuOpen = menu.open && query !== null;
  const filtered = menuOpen ? filterSlashCommands(props.slashCommandList, query) : [];

  const choose = (command: AiSlashCommandSelection) => {
    setComposer((previous) => ({
      ...previous,
      text: removeSlashQueryFromInput(previous.text),
      slashCommands: addSelectedSlashCommand(previous.slashCommands, command),
    }));
    setMenu({ open: false, highlight: 0, fromButton: false });
  };

  const hasInput = composer.text.trim().length > 0 || composer.images.length > 0;
  const canSend = hasInput || composer.slashCommands.some((command) => command.allowEmptyMessage === true);
  const buttonMode = props.running ? (hasInput ? "steer" : "stop") : "send";
  const submit = () => {
    if (props.disabled || (buttonMode === "send" && !canSend)) return;
    props.onSubmit();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (!menuOpen || filtered.length === 0) {
      if (menuOpen && event.key === "Escape") setMenu({ open: false, highlight: 0, fromButton: false });
      else if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
        event.preventDefault();
        submit();
      }
      return;
    }
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const delta = event.key === "ArrowDown" ? 1 : -1;
      setMenu((m) => ({ ...m, highlight: moveSlashHighlight(m.highlight, delta, filtered.length) }));
    } else if (event.key === "Enter" || event.key === "Tab") {
      event.preventDefault();
      choose(filtered[Math.min(menu.highlight, filtered.length - 1)]);
    } else if (event.key === "Escape") {
      event.preventDefault();
      setMenu({ open: false, highlight: 0, fromButton: false });
    }
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const plain = event.clipboardData.getData("text/plain");
    const card = plain ? parseAgentMessageCopyText(plain) : null;
    if (card) {
      event.preventDefault();
      setComposer((previous) => ({
        ...previous,
        text: card.content,
        slashCommands: card.slashCommands ? [...card.slashCommands] : previous.slashCommands,
      }));
      props.onRestoreReferences(card.references);
      const target = event.currentTarget;
      requestAnimationFrame(() => target.setSelectionRange(card.content.length, card.content.length));
      return;
    }
    const files = imageFilesOfClipboard(event.clipboardData.items);
    if (files.length === 0) return;
    if (!plain) event.preventDefault();
    void readPastedImages(composer.images.length, files).then((outcome) => {
      if (outcome.kind === "failed") props.setStatus(i18nMessage("ai.attachment.pasteFailed"));
      else {
        if (outcome.images.length > 0) {
          setComposer((previous) => ({ ...previous, images: [...previous.images, ...outcome.images] }));
        }
        if (outcome.refused.length > 0) {
          props.setStatus(i18nMessage("ai.attachment.tooLarge", { name: outcome.refused.join(", ") }));
        } else props.setStatus(i18nMessage("ai.attachment.pasted", { count: outcome.images.length }));
      }
    });
  };

  return (
    <div className="agent-composer">
      {(references.length > 0 || composer.slashCommands.length > 0 || composer.images.length > 0) && (
        <div className="agent-composer-chips">
          {references.map((reference) => (
            <span key={reference.id} className={`agent-context-chip ${reference.kind}`} title={reference.path} data-reference-id={reference.id}>
              {reference.label}
              <button type="button" aria-label={t("ai.context.remove", { label: reference.label })} onClick={() => props.onRemoveReference(reference.id)}>
                ×
              </button>
            </span>
          ))}
          {composer.slashCommands.map((command) => (
            <span key={command.id} className="agent-slash-chip" data-command-id={command.id}>
              /{command.name}
              <button
                type="button"
                aria-label={t("ai.slash.remove", { name: command.name })}
                onClick={() => setComposer((p) => ({ ...p, slashCommands: p.slashCommands.filter((c) => c.id !== command.id) }))}
              >
                ×
              </button>
            </span>
          ))}
          {composer.images.map((image) => (
            <span key={image.id} className="agent-image-chip" title={image.name}>
              <img src={image.dataUrl} alt={t("ai.attachment.imageAlt", { name: image.name })} />
              <button
                type="button"
                aria-label={t("ai.attachment.remove", { name: image.name })}
                onClick={() => setComposer((p) => ({ ...p, images: p.images.filter((i) => i.id !== image.id) }))}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      {menuOpen && (
        <div className="agent-slash-menu" role="listbox" aria-label={t("ai.slashCommands")}>
          {groupSlashCommands(filtered).map((group) => (
            <div key={group.domain} className="agent-slash-group" role="group" aria-label={t(group.titleKey)}>
              <div className="agent-slash-group-title">{t(group.titleKey)}</div>
              {group.commands.map((command) => {
                const shown = slashCommandDisplay(command, t);
                const index = filtered.indexOf(command);
                return (
                  <button
                    key={command.id}
                    type="button"
                    role="option"
                    aria-selected={index === menu.highlight}
                    className="agent-slash-option"
                    data-command-id={command.id}
                    onMouseDown={(event) => event.preventDefault()}
                    onClick={() => choose(command)}
                  >
                    <span className="agent-slash-label">{shown.label}</span>
                    <span className="agent-slash-description">{shown.description}</span>
                  </button>
                );
              })}
            </div>
          ))}
        </div>
      )}
      <textarea
        className="agent-message-input"
        aria-label={t("ai.message.placeholder")}
        placeholder={t("ai.message.placeholder")}
        value={composer.text}
        onChange={(event) => {
          const text = event.target.value;
          setComposer((previous) => ({ ...previous, text }));
          setMenu({ open: slashCommandQuery(text) !== null, highlight: 0, fromButton: false });
        }}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
      />
      <div className="agent-composer-toolbar">
        <button
          type="button"
          className="agent-slash-button"
          aria-label={t("ai.slashCommands")}
          onClick={() => setMenu((m) => ({ open: !m.open, highlight: 0, fromButton: true }))}
        >
          /
        </button>
        <ContextTokenMeter stats={props.meterStats} t={t} hidden={props.meterHidden} />
        <button
          type="button"
          className={`agent-send-button ${buttonMode}`}
          data-mode={buttonMode}
          disabled={props.disabled || (buttonMode === "send" && !canSend)}
          onClick={submit}
        >
          {t(buttonMode === "stop" ? "ai.stop" : buttonMode === "steer" ? "ai.steer.send" : "ai.send")}
        </button>
      </div>
    </div>
  );
}

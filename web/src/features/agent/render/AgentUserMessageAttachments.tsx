// What a sent user message carried, drawn from the stored message itself so
// that it reads the same live and after a restart: its reference chips
// (files, folders, selections), its slash-command chips and the thumbnails of
// its attached images, each opening a preview.
import { useState } from "react";
import type { AgentContextReference, AgentImageAttachment, AiSlashCommandSelection } from "../../../platform/bridge/records";
import { ModalDialog } from "../../../shared/ModalDialog";

type Translate = (key: string, params?: Record<string, string | number>) => string;

const REFERENCE_KIND_KEYS: Record<AgentContextReference["kind"], string> = {
  file: "ai.context.file",
  directory: "ai.context.folder",
  selection: "ai.context.selection",
};

function isReference(value: unknown): value is AgentContextReference {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.kind === "string" && record.kind in REFERENCE_KIND_KEYS && typeof record.path === "string";
}

function isSlashCommand(value: unknown): value is AiSlashCommandSelection {
  return typeof value === "object" && value !== null && typeof (value as Record<string, unknown>).name === "string";
}

// Only pictures carried inline may be shown; anything else in a stored file is skipped.
function isImage(value: unknown): value is AgentImageAttachment {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.dataUrl === "string" && record.dataUrl.startsWith("data:image/");
}

/** The well-formed references, slash commands and images of a stored user message. */
export function userMessageAttachments(message: { contextReferences?: unknown; slashCommands?: unknown; images?: unknown }) {
  const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
  return {
    references: list(message.contextReferences).filter(isReference),
    slashCommands: list(message.slashCommands).filter(isSlashCommand),
    images: list(message.images).filter(isImage),
  };
}

function referenceTitle(reference: AgentContextReference): string {
  if (reference.kind !== "selection" || reference.startLine === undefined) return reference.path;
  const end = reference.endLine ?? reference.startLine;
  return `${reference.path}:${reference.startLine}${end !== reference.startLine ? `-${end}` : ""}`;
}

/** The reference and slash-command chips of a sent user message; nothing when it carried none. */
export function AgentUserMessageReferences(props: { message: Parameters<typeof userMessageAttachments>[0]; t: Translate }) {
  const { references, slashCommands } = userMessageAttachments(props.message);
  if (references.length === 0 && slashCommands.length === 0) return null;
  const { t } = props;
  return (
    <div className="agent-message-references" aria-label={t("ai.context")}>
      {references.map((reference, index) => (
        <span
          key={`${reference.id ?? ""}-${index}`}
          className={`agent-message-reference-chip ${reference.kind}`}
          data-reference-kind={reference.kind}
          title={`${t(REFERENCE_KIND_KEYS[reference.kind])}: ${referenceTitle(reference)}`}
        >
          {reference.label || reference.path}
        </span>
      ))}
      {slashCommands.length > 0 && (
        <span className="agent-message-slash-commands" aria-label={t("ai.slash.enabled")}>
          {slashCommands.map((command, index) => (
            <span key={`${command.id ?? command.name}-${index}`} className="agent-message-slash-chip" data-command-id={command.id}>
              /{command.name}
            </span>
          ))}
        </span>
      )}
    </div>
  );
}

/** The thumbnails of a sent message's images; a click shows the picture in a preview. */
export function AgentUserMessageImages(props: { message: Parameters<typeof userMessageAttachments>[0]; t: Translate }) {
  const { images } = userMessageAttachments(props.message);
  const [preview, setPreview] = useState<AgentImageAttachment | null>(null);
  if (images.length === 0) return null;
  const { t } = props;
  return (
    <div className="agent-message-images" aria-label={t("ai.attachments")}>
      {images.map((image, index) => (
        <button
          key={`${image.id}-${index}`}
          type="button"
          className="agent-message-image"
          title={t("ai.attachment.preview", { name: image.name })}
          onClick={() => setPreview(image)}
        >
          <img src={image.dataUrl} alt={t("ai.attachment.imageAlt", { name: image.name })} />
        </button>
      ))}
      {preview && (
        <ModalDialog title={t("ai.attachment.preview", { name: preview.name })} onClose={() => setPreview(null)} className="agent-image-preview" closeOnBackdrop>
          <img src={preview.dataUrl} alt={t("ai.attachment.imageAlt", { name: preview.name })} />
        </ModalDialog>
      )}
    </div>
  );
}

import { useMemo } from "react";
import type { AgentMessage, AgentModifiedFile, AiExternalFileAccessRequest, AiPatchProposal } from "../../../platform/bridge/records";
import { AgentExternalFileAccessRequests } from "../approvals/AgentExternalFileAccessRequests";
import {
  externalFileAccessOperationForMessage,
  externalFileApprovalPaths,
  externalFileRequestsForMessage,
  hasExternalFileAccessApproval,
  type ApprovalOperation,
} from "../approvals/model";
import type { AgentMessageSlots } from "../render/AgentMessageItem";
import { AgentModifiedFiles } from "../render/AgentModifiedFiles";
import { AgentUserMessageImages, AgentUserMessageReferences, userMessageAttachments } from "../render/AgentUserMessageAttachments";
import { AgentMessageEditForm } from "../edit/AgentMessageEditForm";
import { canEditUserMessage } from "../edit/editMessage";

type Translate = (key: string, params?: Record<string, string | number>) => string;

/** What the run's pieces of a message do when pressed. */
export type AgentRunActions = {
  onApprove: (messageId: string, requests: readonly AiExternalFileAccessRequest[], operation: ApprovalOperation) => void;
  onApplyPatch: (proposal: AiPatchProposal, messageId: string) => void;
  onRejectPatch: (messageId: string) => void;
  onUndo: (messageId: string) => void;
};

const STATUS_LABELS = ["queued", "steering", "sent", "streaming", "done", "error", "cancelled", "failed"];

/** The translated status of a message, for the statuses the pane names. */
export function agentMessageStatusLabel(message: AgentMessage, t: Translate): string | undefined {
  return message.status && STATUS_LABELS.includes(message.status) ? t(`ai.status.${message.status}`) : undefined;
}

function patchOf(message: AgentMessage): AiPatchProposal | null {
  const patch = message.patchProposal;
  return typeof patch === "object" && patch !== null && typeof (patch as AiPatchProposal).path === "string" ? (patch as AiPatchProposal) : null;
}

function AgentApprovalSlot(props: { message: AgentMessage; t: Translate; onApprove: AgentRunActions["onApprove"] }) {
  const { message } = props;
  const requests = externalFileRequestsForMessage(message);
  // Most answers ask for nothing; reading the operation from the text of a
  // long one costs a pass over all of it.
  if (requests.length === 0) return null;
  const operation = externalFileAccessOperationForMessage(requests, message.content);
  const approved = hasExternalFileAccessApproval(message, externalFileApprovalPaths(requests), operation);
  return (
    <AgentExternalFileAccessRequests
      messageId={message.id}
      requests={requests}
      operation={operation}
      approved={approved}
      t={props.t}
      onApprove={props.onApprove}
    />
  );
}

/**
 * The pane's side of a message beyond the run: the user message being
 * edited and its actions, and the opener of a changed file's diff.
 */
export type AgentMessageViewActions = {
  sessionId: string;
  editingMessageId: string | null;
  onStartEdit: (messageId: string) => void;
  onCancelEdit: () => void;
  onSubmitEdit: (messageId: string, text: string) => void;
  onOpenModifiedFileDiff: (file: AgentModifiedFile, sessionId: string, messageId: string) => void;
};

function userMessageSlots(message: AgentMessage, t: Translate, view: AgentMessageViewActions | undefined): AgentMessageSlots {
  const editing = view !== undefined && view.editingMessageId === message.id;
  const { images, slashCommands } = userMessageAttachments(message);
  return {
    references: <AgentUserMessageReferences message={message} t={t} />,
    images: <AgentUserMessageImages message={message} t={t} />,
    editForm: editing ? (
      <AgentMessageEditForm
        initialText={message.content}
        allowEmpty={images.length > 0 || slashCommands.some((command) => command.allowEmptyMessage === true)}
        onCancel={view.onCancelEdit}
        onSubmit={(text) => view.onSubmitEdit(message.id, text)}
        t={t}
      />
    ) : undefined,
  };
}

function AgentPatchBlock(props: { message: AgentMessage; patch: AiPatchProposal; t: Translate; actions: AgentRunActions }) {
  const { message, patch, t, actions } = props;
  const status = typeof message.patchStatus === "string" ? message.patchStatus : "pending";
  const applied = status === "applied";
  return (
    <section className="agent-patch" data-patch-status={status}>
      <header>{t("ai.patchPreview")}</header>
      <pre>{patch.diff}</pre>
      <button type="button" className="agent-patch-apply" disabled={applied} onClick={() => actions.onApplyPatch(patch, message.id)}>
        {t(applied ? "ai.patch.applied" : "ai.patch.apply")}
      </button>
      <button type="button" className="agent-patch-reject" disabled={applied} onClick={() => actions.onRejectPatch(message.id)}>
        {t("ai.patch.reject")}
      </button>
    </section>
  );
}

/** The run's pieces of one message: approval card, changed files, patch block and a user message's undo button. */
export function agentRunSlots(
  message: AgentMessage,
  runActive: boolean,
  t: Translate,
  actions: AgentRunActions,
  view?: AgentMessageViewActions,
): AgentMessageSlots {
  const modified = message.modifiedFiles ?? [];
  const patch = patchOf(message);
  const user = message.role === "user";
  const editing = user && view?.editingMessageId === message.id;
  return {
    ...(user ? userMessageSlots(message, t, view) : {}),
    approvals: <AgentApprovalSlot message={message} t={t} onApprove={actions.onApprove} />,
    // Left empty without changed files, so that the list shows the created files instead.
    modifiedFiles:
      modified.length > 0 ? (
        <AgentModifiedFiles
          files={modified}
          sessionId={view?.sessionId ?? ""}
          messageId={message.id}
          t={t}
          onOpenModifiedFileDiff={view?.onOpenModifiedFileDiff}
        />
      ) : undefined,
    patch: patch ? <AgentPatchBlock message={message} patch={patch} t={t} actions={actions} /> : undefined,
    userActions: user ? (
      <>
        {view && !editing && canEditUserMessage(message, runActive) && (
          <button type="button" className="agent-message-edit" onClick={() => view.onStartEdit(message.id)}>
            {t("ai.editMessage")}
          </button>
        )}
        <button type="button" className="agent-checkpoint-undo" disabled={runActive} onClick={() => actions.onUndo(message.id)}>
          {t("ai.checkpointUndo")}
        </button>
      </>
    ) : undefined,
  };
}

/** The run's approval and file actions the slots call; both are made once per pane. */
export type AgentRunSlotSources = {
  approvals: { approveExternalFileRequests: (...args: Parameters<AgentRunActions["onApprove"]>) => Promise<unknown> };
  files: {
    applyPatch: (proposal: AiPatchProposal, messageId: string) => Promise<unknown>;
    rejectPatch: (messageId: string) => void;
    restoreCheckpointFromUserMessage: (messageId: string) => Promise<unknown>;
  };
};

// One cache per pane state: a message record that did not change keeps its
// slots, so that the list's memoised item does not redraw it.
function cachedRunSlots(runActive: boolean, t: Translate, sources: AgentRunSlotSources, view?: AgentMessageViewActions) {
  const actions: AgentRunActions = {
    onApprove: (...args) => void sources.approvals.approveExternalFileRequests(...args),
    onApplyPatch: (proposal, messageId) => void sources.files.applyPatch(proposal, messageId),
    onRejectPatch: (messageId) => sources.files.rejectPatch(messageId),
    onUndo: (messageId) => void sources.files.restoreCheckpointFromUserMessage(messageId),
  };
  const cache = new WeakMap<AgentMessage, AgentMessageSlots>();
  return (message: AgentMessage): AgentMessageSlots => {
    let slots = cache.get(message);
    if (!slots) {
      slots = agentRunSlots(message, runActive, t, actions, view);
      cache.set(message, slots);
    }
    return slots;
  };
}

/**
 * The slots of each message, kept per message record so that only the
 * messages that changed redraw while a run streams.
 */
export function useAgentRunSlots(
  runActive: boolean,
  t: Translate,
  sources: AgentRunSlotSources,
  view?: AgentMessageViewActions,
): (message: AgentMessage) => AgentMessageSlots {
  const { approvals, files } = sources;
  // The view's callbacks keep their identity (see useMessageEditing); only what it shows renews the slots.
  const sessionId = view?.sessionId;
  const editingMessageId = view?.editingMessageId ?? null;
  const onStartEdit = view?.onStartEdit;
  const onCancelEdit = view?.onCancelEdit;
  const onSubmitEdit = view?.onSubmitEdit;
  const onOpenModifiedFileDiff = view?.onOpenModifiedFileDiff;
  return useMemo(() => {
    const shown: AgentMessageViewActions | undefined =
      sessionId !== undefined && onStartEdit && onCancelEdit && onSubmitEdit && onOpenModifiedFileDiff
        ? { sessionId, editingMessageId, onStartEdit, onCancelEdit, onSubmitEdit, onOpenModifiedFileDiff }
        : undefined;
    return cachedRunSlots(runActive, t, { approvals, files }, shown);
  }, [runActive, t, approvals, files, sessionId, editingMessageId, onStartEdit, onCancelEdit, onSubmitEdit, onOpenModifiedFileDiff]);
}

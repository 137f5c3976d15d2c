import { useMemo } from "react";
import type { AgentMessage, AiExternalFileAccessRequest, AiPatchProposal } from "../../../platform/bridge/records";
import { AgentExternalFileAccessRequests } from "../approvals/AgentExternalFileAccessRequests";
import {
  externalFileAccessOperationForMessage,
  externalFileApprovalPaths,
  externalFileRequestsForMessage,
  hasExternalFileAccessApproval,
  type ApprovalOperation,
} from "../approvals/model";
import type { AgentMessageSlots } from "../render/AgentMessageItem";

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

function AgentModifiedFiles(props: { files: NonNullable<AgentMessage["modifiedFiles"]> }) {
  return (
    <ul className="agent-modified-files">
      {props.files.map((file) => (
        <li key={file.path} data-path={file.path} data-status={file.status}>
          {file.path}
        </li>
      ))}
    </ul>
  );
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
export function agentRunSlots(message: AgentMessage, runActive: boolean, t: Translate, actions: AgentRunActions): AgentMessageSlots {
  const modified = message.modifiedFiles ?? [];
  const patch = patchOf(message);
  return {
    approvals: <AgentApprovalSlot message={message} t={t} onApprove={actions.onApprove} />,
    // Left empty without changed files, so that the list shows the created files instead.
    modifiedFiles: modified.length > 0 ? <AgentModifiedFiles files={modified} /> : undefined,
    patch: patch ? <AgentPatchBlock message={message} patch={patch} t={t} actions={actions} /> : undefined,
    userActions:
      message.role === "user" ? (
        <button type="button" className="agent-checkpoint-undo" disabled={runActive} onClick={() => actions.onUndo(message.id)}>
          {t("ai.checkpointUndo")}
        </button>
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
function cachedRunSlots(runActive: boolean, t: Translate, sources: AgentRunSlotSources) {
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
      slots = agentRunSlots(message, runActive, t, actions);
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
): (message: AgentMessage) => AgentMessageSlots {
  const { approvals, files } = sources;
  return useMemo(() => cachedRunSlots(runActive, t, { approvals, files }), [runActive, t, approvals, files]);
}

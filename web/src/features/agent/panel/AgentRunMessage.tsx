import type { AgentMessage, AiExternalFileAccessRequest, AiPatchProposal } from "../../../platform/bridge/records";
import { AgentExternalFileAccessRequests } from "../approvals/AgentExternalFileAccessRequests";
import {
  externalFileAccessOperationForMessage,
  externalFileApprovalPaths,
  externalFileRequestsForMessage,
  hasExternalFileAccessApproval,
  type ApprovalOperation,
} from "../approvals/model";

type Translate = (key: string, params?: Record<string, string | number>) => string;

const STATUS_LABELS = ["queued", "steering", "sent", "streaming", "done", "error", "cancelled", "failed"];

function patchOf(message: AgentMessage): AiPatchProposal | null {
  const patch = message.patchProposal;
  return typeof patch === "object" && patch !== null && typeof (patch as AiPatchProposal).path === "string" ? (patch as AiPatchProposal) : null;
}

/**
 * One message: its role and status, its text as plain text, then the
 * approval card, the changed files, the patch block and the undo button.
 */
export function AgentRunMessage(props: {
  message: AgentMessage;
  runActive: boolean;
  t: Translate;
  onApprove: (messageId: string, requests: readonly AiExternalFileAccessRequest[], operation: ApprovalOperation) => void;
  onApplyPatch: (proposal: AiPatchProposal, messageId: string) => void;
  onRejectPatch: (messageId: string) => void;
  onUndo: (messageId: string) => void;
}) {
  const { message, t } = props;
  const requests = externalFileRequestsForMessage(message);
  const operation = externalFileAccessOperationForMessage(requests, message.content);
  const approved = hasExternalFileAccessApproval(message, externalFileApprovalPaths(requests), operation);
  const patch = patchOf(message);
  const patchStatus = typeof message.patchStatus === "string" ? message.patchStatus : "pending";
  const status = message.status && STATUS_LABELS.includes(message.status) ? message.status : null;
  return (
    <li className={`agent-message ${message.role}`} data-message-id={message.id} data-status={message.status}>
      <div className="agent-message-header">
        <span className="agent-message-role">{t(`ai.role.${message.role}`)}</span>
        {status && <span className="agent-message-status">{t(`ai.status.${status}`)}</span>}
      </div>
      <div className="agent-message-body">{message.content}</div>
      <AgentExternalFileAccessRequests
        messageId={message.id}
        requests={requests}
        operation={operation}
        approved={approved}
        t={t}
        onApprove={props.onApprove}
      />
      {(message.modifiedFiles ?? []).length > 0 && (
        <ul className="agent-modified-files">
          {(message.modifiedFiles ?? []).map((file) => (
            <li key={file.path} data-path={file.path} data-status={file.status}>
              {file.path}
            </li>
          ))}
        </ul>
      )}
      {patch && (
        <section className="agent-patch" data-patch-status={patchStatus}>
          <header>{t("ai.patchPreview")}</header>
          <pre>{patch.diff}</pre>
          <button type="button" className="agent-patch-apply" disabled={patchStatus === "applied"} onClick={() => props.onApplyPatch(patch, message.id)}>
            {t(patchStatus === "applied" ? "ai.patch.applied" : "ai.patch.apply")}
          </button>
          <button type="button" className="agent-patch-reject" disabled={patchStatus === "applied"} onClick={() => props.onRejectPatch(message.id)}>
            {t("ai.patch.reject")}
          </button>
        </section>
      )}
      {message.role === "user" && (
        <button type="button" className="agent-checkpoint-undo" disabled={props.runActive} onClick={() => props.onUndo(message.id)}>
          {t("ai.checkpointUndo")}
        </button>
      )}
    </li>
  );
}

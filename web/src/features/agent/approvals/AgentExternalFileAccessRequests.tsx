import type { AiExternalFileAccessRequest } from "../../../platform/bridge/records";
import { operationLabelKey } from "./actions";
import { externalFileDisplayPaths, type ApprovalOperation } from "./model";

type Translate = (key: string, params?: Record<string, string | number>) => string;

const CARD_TEXTS = {
  workspace: {
    title: "ai.workspaceApproval.title",
    message: "ai.workspaceApproval.message",
    confirmedTitle: "ai.workspaceApproval.confirmedTitle",
    confirmedMessage: "ai.workspaceApproval.confirmedMessage",
  },
  command: {
    title: "ai.externalCommandAccess.title",
    message: "ai.externalCommandAccess.message",
    confirmedTitle: "ai.externalCommandAccess.confirmedTitle",
    confirmedMessage: "ai.externalCommandAccess.confirmedMessage",
  },
  external: {
    title: "ai.externalFileAccess.title",
    message: "ai.externalFileAccess.message",
    confirmedTitle: "ai.externalFileAccess.confirmedTitle",
    confirmedMessage: "ai.externalFileAccess.confirmedMessage",
  },
} as const;

function cardTexts(requests: readonly AiExternalFileAccessRequest[], operation: ApprovalOperation, approved: boolean) {
  const texts = requests.every((request) => request.scope === "workspace")
    ? CARD_TEXTS.workspace
    : operation === "runCommand"
      ? CARD_TEXTS.command
      : CARD_TEXTS.external;
  return approved ? { title: texts.confirmedTitle, message: texts.confirmedMessage } : { title: texts.title, message: texts.message };
}

/** The approval card of a finished answer whose operations the policy held back. */
export function AgentExternalFileAccessRequests(props: {
  messageId: string;
  requests: readonly AiExternalFileAccessRequest[];
  operation: ApprovalOperation;
  approved: boolean;
  t: Translate;
  onApprove: (messageId: string, requests: readonly AiExternalFileAccessRequest[], operation: ApprovalOperation) => void;
}) {
  const { t, requests, operation, approved } = props;
  if (requests.length === 0) return null;
  const label = t(operationLabelKey(operation));
  const texts = cardTexts(requests, operation, approved);
  return (
    <section className={`agent-approval-card${approved ? " approved" : ""}`} data-operation={operation}>
      <header>
        <strong>{t(texts.title)}</strong>
        {approved && <span className="agent-approval-badge">{t("ai.externalFileAccess.confirmed")}</span>}
      </header>
      <p>{t(texts.message, { operation: label })}</p>
      <ul className="agent-approval-paths">
        {externalFileDisplayPaths(requests).map((path) => (
          <li key={path}>{path}</li>
        ))}
      </ul>
      {!approved && (
        <button type="button" className="agent-approval-allow" onClick={() => props.onApprove(props.messageId, requests, operation)}>
          {t("ai.externalFileAccess.approveOperation", { operation: label })}
        </button>
      )}
    </section>
  );
}

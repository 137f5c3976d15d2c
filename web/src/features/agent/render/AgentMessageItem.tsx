import { memo, type ReactNode } from "react";
import type { AgentMessage, AgentResponseItem } from "../../../platform/bridge/records";
import { agentResponseItemsForRender, splitCompletedAssistantResponseItems } from "../model/text/protocol";
import { isThinkingOnlyText, removeThinkingTags } from "../stream/structure";
import { AgentAvatar } from "./AgentAvatar";
import { AgentMarkdown } from "./LazyAgentMarkdown";
import { reasoningEffortText } from "./reasoning";
import { AgentSubagentDetails } from "./AgentSubagentDetails";
import { AgentToolEventDetails, labelText } from "./AgentToolEventDetails";
import { copyTextToClipboard } from "../../../shared/clipboard";
import { agentMessageCopyText } from "./copy";
import { createdFileOpenPath } from "./createdFiles";
import { completedMetrics, completedMetricsDetails, formatDurationLabel, streamingMetrics } from "./metrics";
import { messageTime } from "./messageTime";
import "./render.css";

type Translate = (key: string, params?: Record<string, unknown>) => string;

/**
 * Pieces of a message that other parts of the panel draw, placed where the
 * message's order puts them: approval requests, modified files, the patch
 * block, a user message's references, edit form and actions, images and the
 * context summary.
 */
export type AgentMessageSlots = {
  references?: ReactNode;
  editForm?: ReactNode;
  approvals?: ReactNode;
  modifiedFiles?: ReactNode;
  images?: ReactNode;
  contextSummary?: ReactNode;
  userActions?: ReactNode;
  patch?: ReactNode;
};

export type AgentMessageItemProps = {
  message: AgentMessage;
  t: Translate;
  /** The translated status label of the message ("streaming", "done", ...). */
  statusLabel?: string;
  /** The current time while a run streams, for the metrics line. */
  streamingNowMs: number;
  workspacePath: string | null;
  /** Images the request of this answer carried. */
  requestImageCount?: number;
  /** The user's avatar picture (a data URL); a drawing stands in when it is missing or broken. */
  userAvatarUrl?: string;
  modelIcon?: (model: string | undefined) => ReactNode;
  onOpenWebUrl?: (url: string) => void;
  onOpenCreatedFile?: (path: string) => void;
  /** Starts the failed answer again; the Retry button shows only when it is given. */
  onRetry?: (messageId: string) => void;
  slots?: AgentMessageSlots;
};

function ThinkingIndicator(props: { t: Translate }) {
  return (
    <div className="agent-thinking-indicator" role="status">
      {props.t("ai.thinking")}
    </div>
  );
}

function ResponseItems(props: {
  items: readonly AgentResponseItem[];
  streaming: boolean;
  t: Translate;
  onOpenWebUrl?: (url: string) => void;
}) {
  const { items, streaming, t } = props;
  return (
    <>
      {items.map((item, index) => {
        if (item.kind === "tool_events") {
          return <AgentToolEventDetails key={item.id} events={item.events} t={t} onOpenWebUrl={props.onOpenWebUrl} />;
        }
        if (streaming && index === items.length - 1 && isThinkingOnlyText(item.content)) {
          return <ThinkingIndicator key={item.id} t={t} />;
        }
        return (
          <AgentMarkdown
            key={item.id}
            text={item.content}
            t={t}
            onOpenWebUrl={props.onOpenWebUrl}
            streaming={streaming && index === items.length - 1}
          />
        );
      })}
    </>
  );
}

function hasAnswerText(items: readonly AgentResponseItem[]): boolean {
  return items.some((item) => item.kind === "text" && removeThinkingTags(item.content).trim().length > 0 && !isThinkingOnlyText(item.content));
}

function AssistantBody(props: AgentMessageItemProps & { items: readonly AgentResponseItem[]; streaming: boolean }) {
  const { message, items, streaming, t } = props;
  if (items.length > 0) {
    const last = items[items.length - 1];
    const waiting = streaming && !hasAnswerText(items) && !(last.kind === "text" && isThinkingOnlyText(last.content));
    return (
      <>
        {items[0].kind === "tool_events" && <p className="agent-pre-tool-notice">{t("ai.preToolNotice")}</p>}
        {waiting && <ThinkingIndicator t={t} />}
        <ResponseItems items={items} streaming={streaming} t={t} onOpenWebUrl={props.onOpenWebUrl} />
      </>
    );
  }
  if (streaming) return <ThinkingIndicator t={t} />;
  return <AgentMarkdown text={message.content} t={t} onOpenWebUrl={props.onOpenWebUrl} />;
}

/** One message of the agent conversation, top to bottom in the panel's order. */
export const AgentMessageItem = memo(function AgentMessageItem(props: AgentMessageItemProps) {
  const { message, t, slots = {} } = props;
  const assistant = message.role === "assistant";
  const streaming = message.status === "streaming";
  const completed = assistant && !streaming ? completedMetrics(message) : null;
  const split = completed ? splitCompletedAssistantResponseItems(message) : null;
  const process = split && split.process.length > 0 ? split.process : null;
  const bodyItems = split ? (process ? split.final : agentResponseItemsForRender(message).items) : agentResponseItemsForRender(message).items;
  const subagents = message.subagents ?? [];
  const createdFiles = message.createdFiles ?? [];
  // The final text is worked out when Copy is pressed; the button shows once the answer has text.
  const hasText = assistant && (message.content.trim().length > 0 || hasAnswerText(message.responseItems ?? []));
  const copy = () => void copyTextToClipboard(agentMessageCopyText(message));
  const processDuration = completed ? labelText(t, formatDurationLabel(completed.durationMs)) : "";
  const live = streaming && assistant ? streamingMetrics(message, props.streamingNowMs) : null;
  const imageCount = props.requestImageCount ?? 0;
  const model = message.model;
  const sentAt = assistant ? null : messageTime(message.createdAt);
  return (
    <li className={`agent-message ${message.role}`} data-message-id={message.id} data-status={message.status}>
      <div className="agent-message-header">
        <AgentAvatar
          role={assistant ? "assistant" : "user"}
          label={t(assistant ? "ai.avatar.assistant" : "ai.avatar.user")}
          title={assistant && model ? t("ai.avatar.assistantModel", { model, effort: reasoningEffortText(t, message.reasoningEffort) }) : undefined}
          userAvatarUrl={props.userAvatarUrl}
          model={model}
          modelIcon={props.modelIcon}
        />
        <span className="agent-message-role">{t(assistant ? "ai.role.assistant" : "ai.role.user")}</span>
        {props.statusLabel && <span className="agent-message-status">{props.statusLabel}</span>}
      </div>
      {assistant && !process && (
        <AgentSubagentDetails subagents={subagents} t={t} onOpenWebUrl={props.onOpenWebUrl} modelIcon={props.modelIcon} />
      )}
      {!assistant && slots.references}
      {assistant && imageCount > 0 && message.status !== "failed" && message.status !== "cancelled" && (
        <div className="agent-image-activity">{t("ai.toolEvents.display.viewedImages", { count: imageCount })}</div>
      )}
      {process && completed && (
        <details className="agent-completed-process">
          <summary title={labelText(t, completedMetricsDetails(message, completed, processDuration))}>
            {t("ai.metrics.processed", { duration: processDuration })}
          </summary>
          <AgentSubagentDetails subagents={subagents} t={t} onOpenWebUrl={props.onOpenWebUrl} modelIcon={props.modelIcon} />
          <ResponseItems items={process} streaming={false} t={t} onOpenWebUrl={props.onOpenWebUrl} />
        </details>
      )}
      <div className="agent-message-body">
        {slots.editForm ??
          (assistant ? (
            <AssistantBody {...props} items={bodyItems} streaming={streaming} />
          ) : (
            <AgentMarkdown text={message.content} t={t} onOpenWebUrl={props.onOpenWebUrl} />
          ))}
      </div>
      {slots.approvals}
      {slots.modifiedFiles ??
        (createdFiles.length > 0 && (
          <div className="agent-created-files">
            <span>{t("ai.createdFiles.summary", { count: createdFiles.length })}</span>
            <ul>
              {createdFiles.map((file) => (
                <li key={file.path}>
                  <button
                    type="button"
                    title={t("ai.createdFiles.open", { name: file.name })}
                    onClick={() => props.onOpenCreatedFile?.(createdFileOpenPath(file.path, props.workspacePath))}
                  >
                    {file.name || file.path}
                  </button>
                </li>
              ))}
            </ul>
          </div>
        ))}
      {slots.images}
      {slots.contextSummary}
      {!assistant && (
        <div className="agent-message-actions">
          {sentAt && (
            <time className="agent-message-time" dateTime={sentAt.iso} title={sentAt.title}>
              {sentAt.label}
            </time>
          )}
          <button type="button" className="agent-copy" onClick={copy}>
            {t("ai.copy")}
          </button>
          {slots.userActions}
        </div>
      )}
      {slots.patch}
      {hasText && (
        <div className="agent-message-actions">
          {message.status === "error" && props.onRetry && (
            <button type="button" className="agent-retry" onClick={() => props.onRetry?.(message.id)}>
              {t("ai.retry")}
            </button>
          )}
          <button type="button" className="agent-copy" onClick={copy}>
            {t("ai.copy")}
          </button>
        </div>
      )}
      {live && (
        <div className="agent-streaming-metrics">{labelText(t, live.label(labelText(t, formatDurationLabel(live.metrics.durationMs))))}</div>
      )}
    </li>
  );
});

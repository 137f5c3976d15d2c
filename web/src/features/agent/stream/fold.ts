// The stream fold: one event of a run applied to the session that holds its
// assistant message. The rows run in table order; every row whose types
// include the event's type (or "any") changes the message in turn. Further
// rows (the answer's structure) join the table in STREAM_FOLD_ROWS.
import type { AgentMessage, AgentSession, AiStreamEvent } from "../../../platform/bridge/records";
import { contextTokenStatsForSessionUpdate, requestInputTokenStatsForDisplay } from "../model/budget/tokens";
import { RECORD_ROWS, TOOL_EVENT_TYPES, streamErrorText, type StreamFoldContext, type StreamFoldRow } from "./records";
import { applyAnswerStructureEvent, type AnswerStreamEvent } from "./structure";

/**
 * The answer's structure (text and thinking items, tool runs, subagents,
 * metrics), after the record rows: it reuses the tool event the tool row
 * appended (one exactly when the event's text is not blank) and the error
 * text the error row appended to `content`.
 */
const answerStructureRow: StreamFoldRow = {
  types: "any",
  apply(message, event, context) {
    const tools = message.toolEvents ?? [];
    const madeToolEvent = TOOL_EVENT_TYPES.includes(event.type) && typeof event.text === "string" && event.text.trim().length > 0;
    return applyAnswerStructureEvent(message, event as AnswerStreamEvent, {
      now: context.now,
      toolEvent: madeToolEvent ? (tools[tools.length - 1] ?? null) : null,
      errorText: event.type === "error" ? streamErrorText(event, context) : null,
      generationStartedAt: context.generationStartedAt ?? null,
    });
  },
};

/** Every row of the fold, in the order it applies: the record rows, then the answer's structure. */
export const STREAM_FOLD_ROWS: readonly StreamFoldRow[] = [...RECORD_ROWS, answerStructureRow];

export function foldStreamEventIntoMessage(
  message: AgentMessage,
  event: AiStreamEvent,
  context: StreamFoldContext,
  rows: readonly StreamFoldRow[] = STREAM_FOLD_ROWS,
): AgentMessage {
  let next = message;
  for (const row of rows) {
    if (row.types === "any" || row.types.includes(event.type)) next = row.apply(next, event, context);
  }
  return next;
}

export type RunTarget = {
  assistantId: string;
  /** The user message that started the run, when there is one. */
  userMessageId?: string;
  contextTokenLimit: number;
};

/**
 * Applies one event of a run to its session: the actual token statistics and
 * context summary of a "meta" event go to the run's user message (and the
 * statistics to the session), then the assistant message takes the rows.
 */
export function foldStreamEventIntoSession(
  session: AgentSession,
  event: AiStreamEvent,
  target: RunTarget,
  context: StreamFoldContext,
  rows: readonly StreamFoldRow[] = STREAM_FOLD_ROWS,
): AgentSession {
  if (!session.messages.some((message) => message.id === target.assistantId)) return session;
  let next = session;
  if (event.type === "meta") {
    const hasStats = event.inputTokenStats !== null && typeof event.inputTokenStats === "object";
    const summary = typeof event.contextSummary === "string" ? event.contextSummary : undefined;
    if (hasStats || summary !== undefined) {
      const stats = hasStats ? requestInputTokenStatsForDisplay(event.inputTokenStats, target.contextTokenLimit) : null;
      next = {
        ...next,
        ...(stats ? { contextTokenStats: contextTokenStatsForSessionUpdate(next.contextTokenStats, stats, "actual") } : {}),
        messages: next.messages.map((message) => {
          if (message.id !== target.userMessageId) return message;
          return { ...message, ...(stats ? { contextTokenStats: stats } : {}), ...(summary !== undefined ? { contextSummary: summary } : {}) };
        }),
      };
    }
  }
  return {
    ...next,
    messages: next.messages.map((message) =>
      message.id === target.assistantId ? foldStreamEventIntoMessage(message, event, context, rows) : message,
    ),
  };
}

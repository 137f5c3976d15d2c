// The answer's structure as a run streams in: text and thinking items, tool
// event groups, subagent conversations and the response metrics once the run
// is done. Pure functions over the message record; the stream fold calls
// `applyAnswerStructureEvent` after its record rows for every event.
import type { AgentMessage, AgentResponseItem, AgentSubagent, AgentToolEvent } from "../../../platform/bridge/records";
import { estimateTextTokens } from "../model/budget/tokens";
import { createId } from "../model/sessions/model";

/** The stream event fields this fold reads. */
export type AnswerStreamEvent = {
  type: string;
  text?: string | null;
  subagent?: StreamSubagent | null;
  [key: string]: unknown;
};

/** A subagent as a "subagent_start" or "subagent_result" event carries it. */
export type StreamSubagent = {
  id?: string | null;
  name?: string | null;
  role?: string | null;
  prompt?: string | null;
  providerId?: string | null;
  modelId?: string | null;
  model?: string | null;
  reasoningEffort?: string | null;
  status?: string | null;
  result?: string | null;
  error?: string | null;
};

export type ResponseMetrics = { outputTokens: number; durationMs: number; tokensPerSecond: number };

// Both thinking tag pairs, found without regard to case.
const OPEN_TAG = /<(?:mm:)?think>/i;
const CLOSE_TAG = /<\/(?:mm:)?think>/i;
const ANY_TAG = /<\/?(?:mm:)?think>/gi;
const LAST_CLOSE_TAG = /<\/(?:mm:)?think>(?![\s\S]*<\/(?:mm:)?think>)/i;

/**
 * True when the text, after leading white space, is one or more thinking
 * blocks (an opening tag up to its closing tag, or text up to a bare closing
 * tag) followed by white space only. A block not yet closed runs to the end.
 */
export function isThinkingOnlyText(text: string): boolean {
  let rest = text.trimStart();
  if (rest.length === 0) return false;
  while (rest.length > 0) {
    const open = OPEN_TAG.exec(rest);
    const opened = open?.index === 0;
    if (opened) rest = rest.slice(open![0].length);
    const close = CLOSE_TAG.exec(rest);
    if (!close) return opened;
    // Text before a closing tag is thinking only when no opening tag precedes it.
    if (!opened && open && open.index < close.index) return false;
    rest = rest.slice(close.index + close[0].length).trimStart();
  }
  return true;
}

/** The text with every thinking tag removed and the thinking kept. */
export function removeThinkingTags(text: string): string {
  return text.replace(ANY_TAG, "");
}

function isThinkingOnlyItem(item: AgentResponseItem | undefined): boolean {
  return item?.kind === "text" && isThinkingOnlyText(item.content);
}

function newTextItem(content: string, now: number, prefix: "response-text" | "response-thinking"): AgentResponseItem {
  return { id: createId(prefix, now), kind: "text", content, createdAt: now };
}

function replaceLast(items: readonly AgentResponseItem[], item: AgentResponseItem): AgentResponseItem[] {
  return [...items.slice(0, -1), item];
}

/** Appends answer text to the last text item unless that is thinking only, else starts a new item. */
export function appendAssistantResponseText(items: readonly AgentResponseItem[], text: string, now: number): AgentResponseItem[] {
  if (text.length === 0) return items as AgentResponseItem[];
  const last = items[items.length - 1];
  if (last?.kind === "text" && !isThinkingOnlyItem(last)) return replaceLast(items, { ...last, content: last.content + text });
  return [...items, newTextItem(text, now, "response-text")];
}

/**
 * Appends an error text as answer text, after a blank line when it joins a
 * non-blank text item (a new item after thinking or tools starts bare).
 */
export function appendAssistantResponseErrorText(items: readonly AgentResponseItem[], text: string, now: number): AgentResponseItem[] {
  if (text.length === 0) return items as AgentResponseItem[];
  const last = items[items.length - 1];
  const joins = last?.kind === "text" && !isThinkingOnlyItem(last) && last.content.trim().length > 0;
  const separated = joins ? `\n\n${text}` : text;
  return appendAssistantResponseText(items, separated, now);
}

/** Inserts thinking before the closing tag of a thinking-only last item, else starts "<think>…</think>". */
export function appendAssistantResponseThinkingText(
  items: readonly AgentResponseItem[],
  text: string,
  now: number,
): AgentResponseItem[] {
  if (text.length === 0) return items as AgentResponseItem[];
  const last = items[items.length - 1];
  if (last?.kind === "text" && isThinkingOnlyItem(last)) {
    const close = LAST_CLOSE_TAG.exec(last.content);
    const content = close
      ? last.content.slice(0, close.index) + text + last.content.slice(close.index)
      : last.content + text;
    return replaceLast(items, { ...last, content });
  }
  return [...items, newTextItem(`<think>${text}</think>`, now, "response-thinking")];
}

/** Adds a tool event to the last item when that is a tool event group, else starts a group. */
export function appendAssistantResponseToolEvent(
  items: readonly AgentResponseItem[],
  event: AgentToolEvent,
  now: number,
): AgentResponseItem[] {
  const last = items[items.length - 1];
  if (last?.kind === "tool_events") return replaceLast(items, { ...last, events: [...last.events, event] });
  return [...items, { id: createId("response-tools", now), kind: "tool_events", events: [event], createdAt: event.createdAt }];
}

const SUBAGENT_STATUSES = new Set(["running", "done", "error", "cancelled"]);

function text(value: string | null | undefined): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/** Merges an event's subagent by id; one without id, name or prompt is ignored. */
export function appendSubagentEvent(
  subagents: readonly AgentSubagent[],
  subagent: StreamSubagent | null | undefined,
  now: number,
): AgentSubagent[] {
  const id = text(subagent?.id)?.trim();
  const name = text(subagent?.name)?.trim();
  const prompt = text(subagent?.prompt);
  if (!subagent || !id || !name || !prompt?.trim()) return subagents as AgentSubagent[];
  const index = subagents.findIndex((item) => item.id === id);
  const previous = index >= 0 ? subagents[index] : undefined;
  const status = SUBAGENT_STATUSES.has(subagent.status ?? "")
    ? (subagent.status as AgentSubagent["status"])
    : (previous?.status ?? "running");
  const record: AgentSubagent = { ...previous, id, name, prompt, status, createdAt: previous?.createdAt ?? now, updatedAt: now };
  for (const key of ["role", "providerId", "modelId", "model", "reasoningEffort", "result", "error"] as const) {
    const value = text(subagent[key]);
    if (value !== undefined) record[key] = value;
  }
  if (index < 0) return [...subagents, record];
  return subagents.map((item, i) => (i === index ? record : item));
}

/** The text the output token estimate counts: the items' text without thinking tags, else `content`. */
export function responseMetricsText(message: Pick<AgentMessage, "content" | "responseItems">): string {
  const parts = (message.responseItems ?? []).flatMap((item) => (item.kind === "text" ? [item.content] : []));
  const joined = parts.join("");
  return removeThinkingTags(joined.trim().length > 0 ? joined : message.content);
}

/** Tokens per second with one decimal, over a duration of at least 1 ms. */
export function tokensPerSecond(tokens: number, durationMs: number): number {
  return Math.round((tokens / (Math.max(1, durationMs) / 1000)) * 10) / 10;
}

export function calculateAssistantResponseMetrics(
  message: Pick<AgentMessage, "content" | "responseItems">,
  durationMs: number,
): ResponseMetrics {
  const duration = Math.max(1, Math.round(durationMs));
  const outputTokens = estimateTextTokens(responseMetricsText(message));
  return { outputTokens, durationMs: duration, tokensPerSecond: tokensPerSecond(outputTokens, duration) };
}

/** A model whose name begins "gpt" (any case) shows no tokens per second. */
export function showsTokensPerSecond(model: string | null | undefined): boolean {
  return !(model ?? "").trim().toLowerCase().startsWith("gpt");
}

/** What the record rows worked out for this event, which the structure reuses. */
export type AnswerStructureContext = {
  now: number;
  /** The tool event the record rows made of this event (none for a blank text). */
  toolEvent?: AgentToolEvent | null;
  /** The error text the record rows appended to `content`, localised. */
  errorText?: string | null;
  /** When the generation started; without it "done" leaves the metrics as they are. */
  generationStartedAt?: number | null;
};

const TOOL_EVENT_TYPES = new Set([
  "tool_start",
  "tool_result",
  "web_search.started",
  "web_search.result",
  "web_search.failed",
  "web_search.fallback",
]);

/**
 * Folds one stream event into the answer's structure (`responseItems`,
 * `subagents`, `responseMetrics`). Fields the record rows own are left as
 * they are; for "done" the message's `content` must already be final.
 */
export function applyAnswerStructureEvent(
  message: AgentMessage,
  event: AnswerStreamEvent,
  context: AnswerStructureContext,
): AgentMessage {
  const items = message.responseItems ?? [];
  const eventText = typeof event.text === "string" ? event.text : "";
  switch (event.type) {
    case "delta": {
      const next = appendAssistantResponseText(items, eventText, context.now);
      return next === items ? message : { ...message, responseItems: next };
    }
    case "thinking_delta": {
      const next = appendAssistantResponseThinkingText(items, eventText, context.now);
      return next === items ? message : { ...message, responseItems: next };
    }
    case "subagent_start":
    case "subagent_result": {
      const subagents = message.subagents ?? [];
      const next = appendSubagentEvent(subagents, event.subagent, context.now);
      return next === subagents ? message : { ...message, subagents: next };
    }
    case "error": {
      if (!context.errorText) return message;
      return { ...message, responseItems: appendAssistantResponseErrorText(items, context.errorText, context.now) };
    }
    case "done": {
      const started = context.generationStartedAt;
      if (typeof started !== "number" || !Number.isFinite(started)) return message;
      return { ...message, responseMetrics: calculateAssistantResponseMetrics(message, context.now - started) };
    }
    default:
      if (TOOL_EVENT_TYPES.has(event.type) && context.toolEvent) {
        return { ...message, responseItems: appendAssistantResponseToolEvent(items, context.toolEvent, context.now) };
      }
      return message;
  }
}

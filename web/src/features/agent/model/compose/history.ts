// The session's earlier messages turned into the history a request carries:
// user texts wrapped with the language line and the editor context summary,
// assistant answers with their tool usage and created-file facts.
import type {
  AgentMessage,
  AgentToolEvent,
  AiConversationHistoryMessage,
  AiSlashCommandSelection,
} from "../../../../platform/bridge/records";
import { assistantFinalAnswerText } from "../text/protocol";

export const MAX_TOOL_CALL_FACTS = 50;
export const MAX_TOOL_FAILURE_FACTS = 8;
export const MAX_TOOL_FACT_CHARS = 240;
export const EXCLUDED_HISTORY_STATUSES = ["queued", "steering", "streaming", "error", "cancelled", "failed"];
const UNSUCCESSFUL = ["cancelled", "error", "failed"];

export function responseLanguageInstruction(locale: string): string | null {
  if (locale === "zh-CN") return "请使用简体中文回答用户，除非用户明确要求其他语言。";
  if (locale === "en-US") return "Please answer in English unless the user explicitly asks for another language.";
  return null;
}

export function userPromptForHistory(request: string, contextSummary: string | undefined, locale: string): string {
  const language = responseLanguageInstruction(locale);
  if (contextSummary) {
    return `${language ? `${language}\n\n` : ""}Editor context:\n${contextSummary}\n\nUser request:\n${request}`;
  }
  if (language) return `${language}\n\nUser request:\n${request}`;
  return request;
}

export function formatSlashCommandModelFacts(commands: readonly AiSlashCommandSelection[]): string {
  if (commands.length === 0) return "";
  return [
    "[Brackwen slash commands used in this current user message]",
    ...commands.map((command) => `- /${command.name.trim() || command.label.trim() || command.id}: ${command.prompt}`),
    "- Slash command prompts are part of the user's current request and must be followed.",
  ].join("\n");
}

export function formatCreatedFilesHistoryFacts(files: readonly { path: string }[]): string {
  if (files.length === 0) return "";
  return [
    "[Brackwen created files for this assistant message]",
    ...files.map((file) => `- ${file.path}`),
    "- These files were created by Brackwen workspace tools and are part of this conversation context.",
  ].join("\n");
}

function isWebSearchEvent(event: AgentToolEvent): boolean {
  return event.kind === "web_search" || (event.eventType ?? "").startsWith("web_search.");
}

export function isToolCallEvent(event: AgentToolEvent): boolean {
  return event.toolPhase === "start" || event.kind === "start" || event.eventType === "web_search.started";
}

export function isToolResultEvent(event: AgentToolEvent): boolean {
  return (
    event.toolPhase === "result" ||
    event.kind === "result" ||
    event.eventType === "web_search.result" ||
    event.eventType === "web_search.failed"
  );
}

export function isFailedToolResult(event: AgentToolEvent): boolean {
  if (typeof event.ok === "boolean") return !event.ok;
  return (
    event.eventType === "web_search.failed" ||
    (event.externalFileRequest !== undefined && event.externalFileRequest !== null) ||
    event.text.toLowerCase().startsWith("workspace tool failed")
  );
}

function toolNameOf(event: AgentToolEvent): string | null {
  if (event.toolName) return event.toolName;
  if (isWebSearchEvent(event)) return "web_search";
  const match = /Workspace tool:\s*([^\s:(]+)/.exec(event.text);
  return match ? match[1] : null;
}

/** An event's text with white space collapsed, at most 240 code points. */
export function toolFactSummary(text: string): string {
  const points = Array.from(text.replace(/\s+/gu, " ").trim());
  if (points.length <= MAX_TOOL_FACT_CHARS) return points.join("");
  return `${points.slice(0, MAX_TOOL_FACT_CHARS - 3).join("")}...`;
}

export function messageToolEvents(message: AgentMessage): AgentToolEvent[] {
  if (message.toolEvents && message.toolEvents.length > 0) return message.toolEvents;
  return (message.responseItems ?? []).flatMap((item) => (item.kind === "tool_events" ? item.events : []));
}

export function formatAgentToolUsageFacts(events: readonly AgentToolEvent[]): string {
  if (events.length === 0) return "";
  const calls = events.filter(isToolCallEvent);
  const results = events.filter(isToolResultEvent);
  const failed = results.filter(isFailedToolResult);
  const counts = new Map<string, number>();
  for (const call of calls) {
    const name = toolNameOf(call);
    if (name) counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  const lines = [
    "[Brackwen tool usage facts for this assistant message]",
    `- Tool call count: ${calls.length}`,
    `- Tool event count shown in UI: ${events.length}`,
    `- Tool result count: ${results.length}`,
    `- Successful tool results: ${results.length - failed.length}`,
    `- Failed tool results: ${failed.length}`,
  ];
  if (counts.size > 0) {
    const pairs = [...counts.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    lines.push(`- Tool calls by name: ${pairs.map(([name, count]) => `${name}: ${count}`).join(", ")}`);
  }
  if (calls.length > 0) {
    lines.push("- Tool call summaries:");
    for (const call of calls.slice(0, MAX_TOOL_CALL_FACTS)) lines.push(`  - ${toolFactSummary(call.text)}`);
    if (calls.length > MAX_TOOL_CALL_FACTS) {
      lines.push(`  - ... ${calls.length - MAX_TOOL_CALL_FACTS} more tool calls omitted.`);
    }
  }
  if (failed.length > 0) {
    lines.push("- Failed tool result summaries:");
    for (const result of failed.slice(0, MAX_TOOL_FAILURE_FACTS)) lines.push(`  - ${toolFactSummary(result.text)}`);
  }
  lines.push(
    "- Tool results were executed by Brackwen workspace tools and are part of this conversation context.",
    "- When answering user questions about tool usage, use these facts instead of guessing from memory.",
  );
  return lines.join("\n");
}

export function hasRecoverableAssistantFacts(message: AgentMessage): boolean {
  return (message.createdFiles?.length ?? 0) > 0 || messageToolEvents(message).some(isToolResultEvent);
}

export function userMessageContentForHistory(message: AgentMessage): string {
  const facts = formatSlashCommandModelFacts(message.slashCommands ?? []);
  if (!facts) return message.content;
  const text = message.content.trimEnd();
  return text ? `${text}\n\n${facts}` : facts;
}

export function assistantMessageContentForHistory(message: AgentMessage): string {
  const answer = UNSUCCESSFUL.includes(message.status ?? "") ? "" : assistantFinalAnswerText(message);
  const facts = [formatAgentToolUsageFacts(messageToolEvents(message)), formatCreatedFilesHistoryFacts(message.createdFiles ?? [])]
    .filter((block) => block.length > 0)
    .join("\n\n");
  if (!facts) return answer;
  return answer ? `${answer}\n\n${facts}` : facts;
}

export function buildConversationHistory(
  messages: readonly AgentMessage[],
  options: { beforeMessageId?: string | null; excludeMessageId?: string | null; locale: string },
): AiConversationHistoryMessage[] {
  const history: AiConversationHistoryMessage[] = [];
  for (const message of messages) {
    if (options.beforeMessageId && message.id === options.beforeMessageId) break;
    if (options.excludeMessageId && message.id === options.excludeMessageId) continue;
    const excluded = EXCLUDED_HISTORY_STATUSES.includes(message.status ?? "");
    const recoverable =
      message.role === "assistant" && UNSUCCESSFUL.includes(message.status ?? "") && hasRecoverableAssistantFacts(message);
    if (excluded && !recoverable) continue;
    const images = message.role === "user" ? (message.images ?? []) : [];
    let content: string;
    if (message.role === "user") {
      const request = userMessageContentForHistory(message);
      content = request.trim() ? userPromptForHistory(request, message.contextSummary, options.locale) : request;
    } else {
      content = assistantMessageContentForHistory(message);
    }
    if (content.trim().length === 0 && images.length === 0) continue;
    history.push(images.length > 0 ? { role: message.role, content, images } : { role: message.role, content });
  }
  return history;
}

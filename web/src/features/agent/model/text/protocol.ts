// Texts the agent protocol puts into an answer that the user never reads:
// internal fenced blocks, the tool usage facts, workspace tool results, bare
// tool blocks and executed markers. They are removed before an answer is
// copied, exported or sent back as history, and the answer's final text is
// taken from its completed items.
import type { AgentMessage, AgentResponseItem, AgentToolEvent } from "../../../../platform/bridge/records";

export const TOOL_USAGE_FACTS_HEADER = "[Brackwen tool usage facts for this assistant message]";
export const WORKSPACE_TOOL_RESULTS_HEADER = "[Brackwen workspace tool results for this assistant message]";
export const TOOL_FACTS_CLOSING_LINES = [
  "- Tool results were executed by Brackwen workspace tools and are part of this conversation context.",
  "- When answering user questions about tool usage, use these facts instead of guessing from memory.",
] as const;
const TOOL_FACT_LINE_PREFIXES = [
  "- Tool call count:",
  "- Tool event count shown in UI:",
  "- Tool result count:",
  "- Successful tool results:",
  "- Failed tool results:",
  "- Tool calls by name:",
  "- Tool call summaries:",
  "- Failed tool result summaries:",
  "  - ",
];

/** Blanks before line ends dropped, runs of three or more line breaks made two, trimmed. */
export function tidyProtocolText(text: string): string {
  return dropBlanksBeforeLineEnds(text)
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

// A loop, not a pattern: a pattern for blanks before a line end tries every
// blank of a long indentation run again from each blank, which made a model
// answer of deeply indented lines take seconds here before it was drawn.
function dropBlanksBeforeLineEnds(text: string): string {
  if (!/[ \t](?:\n|$)/.test(text)) return text;
  return text
    .split("\n")
    .map((line) => {
      let end = line.length;
      while (end > 0 && (line[end - 1] === " " || line[end - 1] === "\t")) end -= 1;
      return end === line.length ? line : line.slice(0, end);
    })
    .join("\n");
}

const INTERNAL_FENCE = /(^|\n)[ \t]*```[ \t]*(?:brackwen-tool|brackwen-subagents)[ \t]*(?:\n[\s\S]*?(?:\n[ \t]*```[ \t]*(?=\n|$)|$)|$)/g;

export function stripAgentFencedInternalProtocolBlocks(text: string): string {
  if (!text.includes("```")) return text;
  return tidyProtocolText(text.replace(INTERNAL_FENCE, "$1"));
}

function stripToolUsageFacts(text: string): string {
  let index = text.indexOf(TOOL_USAGE_FACTS_HEADER);
  while (index >= 0) {
    const before = text.slice(0, index);
    const lines = text.slice(index + TOOL_USAGE_FACTS_HEADER.length).split("\n");
    // The rest of the header line goes with the header.
    let next = 1;
    let kept = "";
    while (next < lines.length) {
      const line = lines[next];
      const closing = TOOL_FACTS_CLOSING_LINES.find((fact) => line.startsWith(fact));
      if (closing) {
        const rest = line.slice(closing.length);
        next += 1;
        if (rest.trim().length > 0) {
          kept = rest;
          break;
        }
        continue;
      }
      if (!TOOL_FACT_LINE_PREFIXES.some((prefix) => line.startsWith(prefix))) break;
      next += 1;
    }
    const after = [kept, ...lines.slice(next)].filter((line, i) => i > 0 || line.length > 0).join("\n");
    text = tidyProtocolText(`${before}\n${after}`);
    index = text.indexOf(TOOL_USAGE_FACTS_HEADER);
  }
  return text;
}

/** The end of the JSON value that starts at `start` after blanks, or -1 when there is none. */
export function jsonValueEnd(text: string, start: number): number {
  let i = start;
  while (i < text.length && /\s/.test(text[i])) i += 1;
  const open = text[i];
  if (open === "{" || open === "[") {
    let depth = 0;
    let inString = false;
    for (let j = i; j < text.length; j += 1) {
      const c = text[j];
      if (inString) {
        if (c === "\\") j += 1;
        else if (c === '"') inString = false;
      } else if (c === '"') inString = true;
      else if (c === "{" || c === "[") depth += 1;
      else if (c === "}" || c === "]") {
        depth -= 1;
        if (depth === 0) return isJson(text.slice(i, j + 1)) ? j + 1 : -1;
      }
    }
    return -1;
  }
  const scalar = /^(?:"(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|true|false|null)/.exec(text.slice(i));
  return scalar ? i + scalar[0].length : -1;
}

function isJson(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

/** Removes each match of `pattern` together with the JSON value right after it. */
function stripWithFollowingJson(text: string, pattern: RegExp, requireObject: boolean, closingTag?: (match: string) => RegExp): string {
  let from = 0;
  for (;;) {
    pattern.lastIndex = from;
    const match = pattern.exec(text);
    if (!match) return text;
    const headerEnd = match.index + match[0].length;
    const valueEnd = jsonValueEnd(text, headerEnd);
    const startsObject = /^\s*\{/.test(text.slice(headerEnd));
    if (valueEnd < 0 || (requireObject && !startsObject)) {
      from = headerEnd;
      continue;
    }
    let end = valueEnd;
    const closing = closingTag?.(match[0]);
    if (closing) {
      const tail = closing.exec(text.slice(end));
      if (tail) end += tail[0].length;
    }
    text = tidyProtocolText(text.slice(0, match.index) + text.slice(end));
    from = 0;
  }
}

export function stripAgentInternalProtocolArtifacts(text: string): string {
  let result = stripAgentFencedInternalProtocolBlocks(text);
  result = stripToolUsageFacts(result);
  result = stripWithFollowingJson(result, new RegExp(escapeRegExp(WORKSPACE_TOOL_RESULTS_HEADER), "g"), false);
  result = stripWithFollowingJson(result, /<(brackwen-tool|brackwen-subagents)>/gi, true, (open) => {
    const name = open.slice(1, -1);
    return new RegExp(`^\\s*</${name}>`, "i");
  });
  result = stripWithFollowingJson(result, /\[brackwen assistant [^\]\n]*? - already executed\]/gi, false);
  return tidyProtocolText(result);
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// Thinking kept inside text items between <think> and </think>.
const THINKING_BLOCK = /<think>[\s\S]*?(?:<\/think>|$)/g;

export function stripThinking(text: string): string {
  return text.replace(THINKING_BLOCK, "");
}

/** Splits a text that begins with thinking blocks into the thinking and the answer after it. */
export function splitLeadingThinking(text: string): { thinking: string; answer: string } | null {
  const match = /^\s*(?:<think>[\s\S]*?(?:<\/think>|$)\s*)+/.exec(text);
  if (!match) return null;
  return { thinking: match[0], answer: text.slice(match[0].length) };
}

function isThinkingOnly(item: AgentResponseItem): boolean {
  return item.kind === "text" && item.content.trim().length > 0 && stripThinking(item.content).trim().length === 0;
}

/** The message's items to draw, or a text item and one group made from `content` and `toolEvents`. */
export function agentResponseItemsForRender(message: AgentMessage): { items: AgentResponseItem[]; fromContent: boolean } {
  const items = (message.responseItems ?? []).filter((item) =>
    item.kind === "text" ? item.content.trim().length > 0 : item.events.length > 0,
  );
  if (items.length > 0) return { items, fromContent: false };
  const fallback: AgentResponseItem[] = [];
  if (message.content.trim().length > 0) {
    fallback.push({ id: `${message.id}:content`, createdAt: message.createdAt, kind: "text", content: message.content });
  }
  const events: AgentToolEvent[] = message.toolEvents ?? [];
  if (events.length > 0) fallback.push({ id: `${message.id}:tools`, createdAt: message.createdAt, kind: "tool_events", events });
  return { items: fallback, fromContent: true };
}

/** Process items (drawn folded) and final items (drawn open) of a completed answer. */
export function splitCompletedAssistantResponseItems(message: AgentMessage): {
  process: AgentResponseItem[];
  final: AgentResponseItem[];
} {
  const { items, fromContent } = agentResponseItemsForRender(message);
  const last = items[items.length - 1];
  const earlier = items.slice(0, -1);
  if (last?.kind === "text") {
    const split = splitLeadingThinking(last.content);
    if (split) {
      const answer = split.answer.trim().length > 0 ? [{ ...last, content: split.answer }] : [];
      return { process: [...earlier, { ...last, content: split.thinking }], final: answer };
    }
  }
  const hasGroup = items.some((item) => item.kind === "tool_events");
  const earlierThinking = earlier.some(isThinkingOnly);
  if (!hasGroup && !earlierThinking) return { process: [], final: items };
  if (fromContent && !earlierThinking) {
    return {
      process: items.filter((item) => item.kind === "tool_events"),
      final: items.filter((item) => item.kind === "text"),
    };
  }
  if (last?.kind === "text") return { process: earlier, final: [last] };
  return { process: items, final: [] };
}

/** The answer's final text: final items joined by blank lines, protocol text and thinking removed. */
export function assistantFinalAnswerText(message: AgentMessage): string {
  const { final } = splitCompletedAssistantResponseItems(message);
  const text = final
    .map((item) => (item.kind === "text" ? stripThinking(item.content) : ""))
    .filter((part) => part.trim().length > 0)
    .join("\n\n");
  return stripAgentInternalProtocolArtifacts(text);
}

// Everything an agent request carries besides its ids and mode: the message
// (or the prompt of a slash command that allows an empty one), the images,
// the context payload with its references and slash commands, and the
// history; plus the copied-message card that restores a request on paste.
import type {
  AgentContextReference,
  AgentImageAttachment,
  AgentMessage,
  AiContextPayload,
  AiConversationHistoryMessage,
  AiSlashCommandSelection,
} from "../../../../platform/bridge/records";
import { isValidRecord } from "../sessions/validate";
import { buildConversationHistory } from "./history";
import { isAgentContextReference } from "../../../../shared/model/references";
import { emptyMessageSlashCommandPrompt } from "./slash";

export const AGENT_CONTEXT_BLOCK_LANGUAGE = "brackwen-context";
// At most two line breaks, the opening fence, the JSON body, the closing
// fence on a line of its own, then only white space up to the end.
export const AGENT_CONTEXT_BLOCK_PATTERN = /(?:\r?\n){0,2}```brackwen-context[ \t]*\r?\n([\s\S]*?)\r?\n```[ \t]*\s*$/;

export type AgentMessageCopyPayload = {
  version: 1;
  content: string;
  references: AgentContextReference[];
  slashCommands?: AiSlashCommandSelection[];
};

export function isAgentMessageCopyPayload(value: unknown): value is AgentMessageCopyPayload {
  if (typeof value !== "object" || value === null) return false;
  const card = value as Record<string, unknown>;
  return (
    card.version === 1 &&
    typeof card.content === "string" &&
    Array.isArray(card.references) &&
    card.references.every(isAgentContextReference) &&
    (card.slashCommands === undefined ||
      (Array.isArray(card.slashCommands) && card.slashCommands.every((c) => isValidRecord("SlashCommand", c))))
  );
}

/** The request card at the end of a copied user message, or null for plain text. */
export function parseAgentMessageCopyText(text: string): AgentMessageCopyPayload | null {
  const match = AGENT_CONTEXT_BLOCK_PATTERN.exec(text);
  if (!match) return null;
  try {
    const card: unknown = JSON.parse(match[1].trim());
    return isAgentMessageCopyPayload(card) ? card : null;
  } catch {
    return null;
  }
}

/** The text a user message copies: the card block when it has references or slash commands. */
export function agentUserMessageCopyText(message: AgentMessage): string {
  const references = message.contextReferences ?? [];
  const slashCommands = message.slashCommands ?? [];
  if (references.length === 0 && slashCommands.length === 0) return message.content;
  const lines = ["User request:", message.content, ""];
  if (references.length > 0) lines.push("Attached references:", ...references.map((r) => `- ${r.label} (${r.path})`));
  if (slashCommands.length > 0) lines.push("Enabled:", ...slashCommands.map((c) => `- /${c.name}`));
  const card: AgentMessageCopyPayload = { version: 1, content: message.content, references, slashCommands };
  return `${lines.join("\n")}\n\n\`\`\`${AGENT_CONTEXT_BLOCK_LANGUAGE}\n${JSON.stringify(card, null, 2)}\n\`\`\``;
}

/** The base payload: automatic editor context is always off. */
export function buildContext(workspacePath: string | null, references: readonly AgentContextReference[]): AiContextPayload {
  return {
    workspacePath,
    currentFile: null,
    selection: null,
    openTabs: [],
    searchResults: [],
    references: [...references],
  };
}

export type ComposeInput = {
  text: string;
  images: readonly AgentImageAttachment[];
  references: readonly AgentContextReference[];
  slashCommands: readonly AiSlashCommandSelection[];
  workspacePath: string | null;
  locale: string;
  /** The session's messages before the new request. */
  messages: readonly AgentMessage[];
  beforeMessageId?: string | null;
  excludeMessageId?: string | null;
  externalFileApprovals?: unknown[];
  pendingApprovedWorkspaceToolCalls?: unknown[];
  runtimeRecovery?: unknown;
  resumeText?: string;
};

export type ComposedRequest = {
  message: string;
  images: AgentImageAttachment[];
  locale: string;
  history: AiConversationHistoryMessage[];
  context: AiContextPayload;
};

/** The request fields other than the ids, the mode and the settings; null when there is nothing to send. */
export function composeAgentRequest(input: ComposeInput): ComposedRequest | null {
  const card = parseAgentMessageCopyText(input.text);
  const text = (card ? card.content : input.text).trim();
  const references = card ? card.references : input.references;
  const slashCommands = card?.slashCommands ?? input.slashCommands;
  let message = text || emptyMessageSlashCommandPrompt(slashCommands);
  if (!message && input.images.length === 0) return null;
  if (input.resumeText) message = message ? `${message}\n\n${input.resumeText}` : input.resumeText;
  const context: AiContextPayload = {
    ...buildContext(input.workspacePath, references),
    slashCommands: [...slashCommands],
    externalFileApprovals: input.externalFileApprovals ?? [],
  };
  if (input.pendingApprovedWorkspaceToolCalls) context.pendingApprovedWorkspaceToolCalls = input.pendingApprovedWorkspaceToolCalls;
  if (input.runtimeRecovery !== undefined) context.runtimeRecovery = input.runtimeRecovery;
  return {
    message,
    images: [...input.images],
    locale: input.locale,
    history: buildConversationHistory(input.messages, {
      beforeMessageId: input.beforeMessageId,
      excludeMessageId: input.excludeMessageId,
      locale: input.locale,
    }),
    context,
  };
}

// The request's estimated size and the two shrinking steps that keep an
// oversized request within the model's context window before it is sent.
import type {
  AgentImageAttachment,
  AiContextPayload,
  AiConversationHistoryMessage,
  ContextTokenStats,
} from "../../../../platform/bridge/records";
import {
  CONTEXT_COMPACT_TARGET_RATIO,
  DIRECTORY_REFERENCE_TOKEN_ESTIMATE,
  estimateTextTokens,
  FILE_REFERENCE_TOKEN_ESTIMATE,
  formatContextUsagePercent,
  formatTokenCount,
  HISTORY_IMAGE_TOKEN_ESTIMATE,
  IMAGE_ATTACHMENT_TOKEN_ESTIMATE,
  MINIMUM_HISTORY_TOKEN_BUDGET,
  normalizeContextTokenLimit,
  tokenStats,
  truncateText,
} from "./tokens";

export const COMPACT_OPEN_TAB_LIMIT = 8;
export const COMPACT_SEARCH_RESULT_LIMIT = 5;
export const COMPACT_REFERENCE_LIMIT = 5;
export const COMPACT_SELECTION_CHAR_LIMIT = 6000;
export const COMPACT_REFERENCE_TEXT_CHAR_LIMIT = 4000;
const COMPACT_SEARCH_PREVIEW_CHAR_LIMIT = 160;
const LATER_SELECTION_CHAR_LIMIT = 1000;
const LATER_OPEN_TAB_LIMIT = 3;

const text = (value: unknown): string => (value === undefined || value === null ? "" : String(value));

export function estimateContextPayloadTokens(payload: AiContextPayload | null | undefined): number {
  if (!payload) return 0;
  let total = 0;
  if (payload.workspacePath) total += estimateTextTokens(payload.workspacePath);
  const file = payload.currentFile;
  if (file) {
    total += estimateTextTokens(
      [file.path, file.name, file.languageName, file.contentLength, file.dirty ? "dirty" : "clean", file.readonly ? "readonly" : "writable"].join(" "),
    );
  }
  const selection = payload.selection;
  if (selection) {
    total += estimateTextTokens(
      [selection.path, selection.text, selection.startLine, selection.startColumn, selection.endLine, selection.endColumn].join("\n"),
    );
  }
  for (const tab of payload.openTabs) {
    total +=
      estimateTextTokens(`${tab.path} `) +
      estimateTextTokens(`${tab.name} `) +
      estimateTextTokens(`${tab.languageName} `) +
      estimateTextTokens(tab.dirty ? "dirty" : "clean");
  }
  for (const hit of payload.searchResults) {
    total += estimateTextTokens(`${hit.path}:${hit.line}:${hit.column} ${hit.preview}`);
  }
  for (const reference of payload.references) {
    total += estimateTextTokens(
      [
        reference.kind,
        reference.label,
        reference.path,
        reference.languageName,
        reference.startLine,
        reference.startColumn,
        reference.endLine,
        reference.endColumn,
        reference.text,
      ]
        .map(text)
        .join(" "),
    );
    if (reference.kind === "file" && !reference.text) total += FILE_REFERENCE_TOKEN_ESTIMATE;
    if (reference.kind === "directory") total += DIRECTORY_REFERENCE_TOKEN_ESTIMATE;
  }
  if (payload.runtimeRecovery !== undefined && payload.runtimeRecovery !== null) {
    total += estimateTextTokens(JSON.stringify(payload.runtimeRecovery));
  }
  if (payload.pendingApprovedWorkspaceToolCalls && payload.pendingApprovedWorkspaceToolCalls.length > 0) {
    total += estimateTextTokens(JSON.stringify(payload.pendingApprovedWorkspaceToolCalls));
  }
  return total;
}

export function estimateInputContextTokens(
  message: string,
  images: readonly AgentImageAttachment[],
  payload: AiContextPayload | null | undefined,
): number {
  return estimateTextTokens(message) + images.length * IMAGE_ATTACHMENT_TOKEN_ESTIMATE + estimateContextPayloadTokens(payload);
}

export function calculateInputContextTokenStats(
  message: string,
  images: readonly AgentImageAttachment[],
  payload: AiContextPayload | null | undefined,
  limit: number,
): ContextTokenStats {
  return tokenStats(estimateInputContextTokens(message, images, payload), normalizeContextTokenLimit(limit));
}

const codePointCount = (value: string): number => Array.from(value).length;

function cutSelection(payload: AiContextPayload, limit: number): AiContextPayload["selection"] {
  const selection = payload.selection;
  if (!selection) return selection;
  const cut = truncateText(selection.text, limit);
  if (cut === selection.text) return selection;
  return {
    ...selection,
    text: cut,
    truncated: true,
    originalLength: Math.max(selection.originalLength ?? 0, codePointCount(selection.text)),
  };
}

export function compactInputContextForBudget(
  message: string,
  images: readonly AgentImageAttachment[],
  payload: AiContextPayload,
  limit: number,
): AiContextPayload {
  const target = Math.floor(normalizeContextTokenLimit(limit) * CONTEXT_COMPACT_TARGET_RATIO);
  const fits = (candidate: AiContextPayload) => estimateInputContextTokens(message, images, candidate) <= target;
  let next: AiContextPayload = {
    ...payload,
    selection: cutSelection(payload, COMPACT_SELECTION_CHAR_LIMIT),
    openTabs: payload.openTabs.slice(0, COMPACT_OPEN_TAB_LIMIT),
    searchResults: payload.searchResults
      .slice(0, COMPACT_SEARCH_RESULT_LIMIT)
      .map((hit) => ({ ...hit, preview: truncateText(hit.preview, COMPACT_SEARCH_PREVIEW_CHAR_LIMIT) })),
    references: payload.references.slice(0, COMPACT_REFERENCE_LIMIT).map((reference) => {
      if (reference.text === undefined) return reference;
      const cut = truncateText(reference.text, COMPACT_REFERENCE_TEXT_CHAR_LIMIT);
      if (cut === reference.text) return reference;
      return { ...reference, text: cut, truncated: true, originalLength: reference.originalLength ?? codePointCount(reference.text) };
    }),
  };
  if (fits(next)) return next;
  next = { ...next, searchResults: [] };
  if (fits(next)) return next;
  next = { ...next, openTabs: next.openTabs.slice(0, LATER_OPEN_TAB_LIMIT), selection: cutSelection(next, LATER_SELECTION_CHAR_LIMIT) };
  if (fits(next)) return next;
  while (next.references.length > 1 && !fits(next)) next = { ...next, references: next.references.slice(0, -1) };
  return fits(next) ? next : { ...next, references: [] };
}

export function estimateHistoryMessageTokens(message: AiConversationHistoryMessage): number {
  return estimateTextTokens(message.content) + (message.images?.length ?? 0) * HISTORY_IMAGE_TOKEN_ESTIMATE;
}

export function estimateConversationHistoryTokens(history: readonly AiConversationHistoryMessage[]): number {
  return history.reduce((sum, message) => sum + estimateHistoryMessageTokens(message), 0);
}

/** Keeps the first message, then the newest backwards while they fit, stopping at the first that does not. */
export function compactConversationHistoryForBudget(
  history: readonly AiConversationHistoryMessage[],
  budget: number,
): AiConversationHistoryMessage[] {
  if (history.length === 0 || estimateConversationHistoryTokens(history) <= budget) return [...history];
  let total = estimateHistoryMessageTokens(history[0]);
  const taken: AiConversationHistoryMessage[] = [];
  for (let index = history.length - 1; index >= 1; index -= 1) {
    const cost = estimateHistoryMessageTokens(history[index]);
    if (total + cost > budget) break;
    total += cost;
    taken.unshift(history[index]);
  }
  return [history[0], ...taken];
}

export type CompactedStatus = { key: "status.aiContextCompressed"; params: { used: string; total: string; percent: string } };

function compressedStatus(used: number, total: number): CompactedStatus {
  return {
    key: "status.aiContextCompressed",
    params: {
      used: formatTokenCount(used),
      total: formatTokenCount(total),
      percent: formatContextUsagePercent(total > 0 ? used / total : 0),
    },
  };
}

export type BudgetedRequest = {
  context: AiContextPayload;
  history: AiConversationHistoryMessage[];
  stats: ContextTokenStats;
  statuses: CompactedStatus[];
};

/**
 * The send path's budget: shrink the payload when the request reaches the
 * auto-compact threshold, fit the history into what the window has left, and
 * give the statistics to record with the statuses to show.
 */
export function fitRequestToContextBudget(input: {
  message: string;
  images: readonly AgentImageAttachment[];
  context: AiContextPayload;
  history: readonly AiConversationHistoryMessage[];
  limit: number;
  sessionStats?: ContextTokenStats | null;
}): BudgetedRequest {
  const limit = normalizeContextTokenLimit(input.limit);
  const statuses: CompactedStatus[] = [];
  let context = input.context;
  let stats = calculateInputContextTokenStats(input.message, input.images, context, limit);
  if (stats.shouldAutoCompact) {
    context = compactInputContextForBudget(input.message, input.images, context, limit);
    stats = calculateInputContextTokenStats(input.message, input.images, context, limit);
    statuses.push(compressedStatus(stats.usedTokens, limit));
  }
  const budget = Math.max(MINIMUM_HISTORY_TOKEN_BUDGET, Math.floor(limit * CONTEXT_COMPACT_TARGET_RATIO) - stats.usedTokens);
  let history = [...input.history];
  if (estimateConversationHistoryTokens(history) > budget) {
    history = compactConversationHistoryForBudget(history, budget);
    statuses.push(compressedStatus(stats.usedTokens + estimateConversationHistoryTokens(history), limit));
  }
  const stored = input.sessionStats;
  const recorded =
    stored && stored.usedTokens > stats.usedTokens ? tokenStats(Math.max(0, Math.round(stored.usedTokens)), limit) : stats;
  return { context, history, stats: recorded, statuses };
}

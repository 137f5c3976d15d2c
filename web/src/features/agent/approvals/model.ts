// Approvals of operations the agent's policy held back: which requests a
// finished answer shows, the operation they add up to, the approval record
// kept on the message, the pending calls replayed after an approval and the
// continuation prompt. Approval keys and paths compare exactly after
// trimming: case and "\" are kept.
import type { AgentMessage, AgentToolEvent, AiExternalFileAccessRequest, ApprovedWorkspaceToolCall } from "../../../platform/bridge/records";
import { resolveWorkspacePath } from "../run/paths";

export type ApprovalOperation = "read" | "write" | "replace" | "readWrite" | "runCommand";

export type ExternalFileAccessApproval = { paths: string[]; operation: string; approvedAt: number };

const COMMAND_PREFIX = "command:";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function asRequest(value: unknown): AiExternalFileAccessRequest | null {
  if (!isObject(value) || typeof value.path !== "string" || typeof value.operation !== "string") return null;
  return value as AiExternalFileAccessRequest;
}

function approvalPathOf(request: AiExternalFileAccessRequest): string {
  const key = typeof request.approvalKey === "string" ? request.approvalKey.trim() : "";
  return key || request.path.trim();
}

/** A request's identity: its operation and its trimmed approval key or path. */
export function externalFileRequestIdentity(request: AiExternalFileAccessRequest): string {
  return `${request.operation}:${approvalPathOf(request)}`;
}

/** The approval requests of a finished answer, once each, in order of appearance. */
export function externalFileRequestsForMessage(message: AgentMessage): AiExternalFileAccessRequest[] {
  if (message.role !== "assistant" || message.status !== "done") return [];
  const seen = new Set<string>();
  const requests: AiExternalFileAccessRequest[] = [];
  for (const event of message.toolEvents ?? []) {
    const request = asRequest(event.externalFileRequest);
    if (!request) continue;
    const identity = externalFileRequestIdentity(request);
    if (seen.has(identity)) continue;
    seen.add(identity);
    requests.push(request);
  }
  return requests;
}

const READ_AND_WRITE_PATTERNS = [
  /读写/,
  /读取(?:和|与|及|\/|、)?写入/,
  /读(?:和|与|及|\/|、)?写权限/,
  /readandwrite/,
  /read\/write/,
  /read-write/,
  /readwrite/,
];

/** Whether a text asks for read and write access, in either language. */
export function textAsksForReadAndWrite(text: string): boolean {
  const compact = text.toLowerCase().replace(/\s+/gu, "");
  return READ_AND_WRITE_PATTERNS.some((pattern) => pattern.test(compact));
}

export function externalFileAccessOperationForMessage(
  requests: readonly AiExternalFileAccessRequest[],
  messageText = "",
): ApprovalOperation {
  const operations = new Set(requests.map((request) => request.operation));
  if (operations.has("runCommand")) return "runCommand";
  const read = operations.has("read");
  if (read && (operations.has("write") || operations.has("replace"))) return "readWrite";
  if (operations.has("write")) return "write";
  if (operations.has("replace")) return "replace";
  return textAsksForReadAndWrite(messageText) ? "readWrite" : "read";
}

function uniqueTrimmed(values: readonly string[]): string[] {
  const seen = new Set<string>();
  const list: string[] = [];
  for (const value of values) {
    const trimmed = value.trim();
    if (!trimmed || seen.has(trimmed)) continue;
    seen.add(trimmed);
    list.push(trimmed);
  }
  return list;
}

/** The approval paths: each request's approval key, else its path. */
export function externalFileApprovalPaths(requests: readonly AiExternalFileAccessRequest[]): string[] {
  return uniqueTrimmed(requests.map(approvalPathOf));
}

/** The paths the card lists; a command approval shows the command without its prefix. */
export function externalFileDisplayPaths(requests: readonly AiExternalFileAccessRequest[]): string[] {
  const paths = uniqueTrimmed(
    requests.flatMap((request) => (Array.isArray(request.paths) && request.paths.length > 0 ? request.paths : [request.path])),
  );
  return paths.map((path) => (path.startsWith(COMMAND_PREFIX) ? path.slice(COMMAND_PREFIX.length) : path));
}

/** The key of an approval: the operation and the sorted approval paths. */
export function externalFileApprovalKey(operation: string, paths: readonly string[]): string {
  return `${operation}:${uniqueTrimmed(paths).sort().join("\n")}`;
}

export function createExternalFileAccessApproval(paths: readonly string[], operation: string, now: number): ExternalFileAccessApproval {
  return { paths: [...paths], operation, approvedAt: now };
}

function approvalsOf(message: AgentMessage): ExternalFileAccessApproval[] {
  const list = message.externalFileAccessApprovals;
  return Array.isArray(list) ? list.filter((item): item is ExternalFileAccessApproval => isObject(item) && Array.isArray(item.paths)) : [];
}

export function hasExternalFileAccessApproval(message: AgentMessage, paths: readonly string[], operation: string): boolean {
  const key = externalFileApprovalKey(operation, paths);
  return approvalsOf(message).some((approval) => externalFileApprovalKey(approval.operation, approval.paths) === key);
}

export function appendExternalFileAccessApproval(message: AgentMessage, approval: ExternalFileAccessApproval): AgentMessage {
  if (hasExternalFileAccessApproval(message, approval.paths, approval.operation)) return message;
  return { ...message, externalFileAccessApprovals: [...approvalsOf(message), approval] };
}

function isValidJsonValue(value: unknown): boolean {
  if (value === null || typeof value === "string" || typeof value === "boolean") return true;
  if (typeof value === "number") return Number.isFinite(value);
  if (Array.isArray(value)) return value.every(isValidJsonValue);
  if (isObject(value)) return Object.values(value).every(isValidJsonValue);
  return false;
}

/** The calls a tool event's action key records; none when the key does not parse. */
export function toolCallsFromActionKey(event: AgentToolEvent): ApprovedWorkspaceToolCall[] {
  if (typeof event.toolActionKey !== "string") return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(event.toolActionKey);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const calls: ApprovedWorkspaceToolCall[] = [];
  for (const item of parsed) {
    if (!isObject(item) || typeof item.name !== "string" || !("arguments" in item) || !isValidJsonValue(item.arguments)) continue;
    calls.push({
      ...(typeof event.toolCallId === "string" && event.toolCallId ? { id: event.toolCallId } : {}),
      name: item.name,
      arguments: item.arguments,
    });
  }
  return calls;
}

/** The pending calls of the message's tool events whose request was approved, once each. */
export function pendingApprovedWorkspaceToolCallsForApproval(
  message: AgentMessage,
  approved: readonly AiExternalFileAccessRequest[],
): ApprovedWorkspaceToolCall[] {
  const identities = new Set(approved.map(externalFileRequestIdentity));
  const seen = new Set<string>();
  const calls: ApprovedWorkspaceToolCall[] = [];
  for (const event of message.toolEvents ?? []) {
    const request = asRequest(event.externalFileRequest);
    if (!request || !identities.has(externalFileRequestIdentity(request))) continue;
    for (const call of toolCallsFromActionKey(event)) {
      const key = JSON.stringify([call.id ?? null, call.name, call.arguments]);
      if (seen.has(key)) continue;
      seen.add(key);
      calls.push(call);
    }
  }
  return calls;
}

/**
 * The prompt that continues a run after an approval: the approved paths, the
 * retry instructions, and the original request when there is one.
 */
export function externalFileApprovalContinuationPrompt(input: {
  operationLabel: string;
  displayPaths: readonly string[];
  operation: ApprovalOperation;
  hasCalls: boolean;
  originalRequest: string;
  translate: (key: string, params?: Record<string, string>) => string;
}): string {
  const heading = input.translate("ai.externalFileAccess.approvedMessage", { operation: input.operationLabel });
  const parts = [`${heading}\n${input.displayPaths.map((path) => `- ${path}`).join("\n")}`];
  parts.push(
    input.translate(
      input.hasCalls ? "ai.externalFileAccess.approvedToolRetryInstruction" : "ai.externalFileAccess.approvedLegacyToolRetryInstruction",
    ),
  );
  if (input.operation === "runCommand" && input.hasCalls) {
    parts.push(input.translate("ai.externalFileAccess.approvedRunCommandRetryInstruction"));
  }
  const original = input.originalRequest.trim();
  if (original) parts.push(`Original user request:\n${original}`);
  return parts.join("\n\n");
}

/**
 * Approval entries go back absolute or as keys: the backend drops relative
 * paths, so a relative one is joined to the workspace folder.
 */
export function absoluteApprovalEntry(entry: string, workspacePath: string | null): string {
  if (entry.startsWith(COMMAND_PREFIX) || entry.startsWith("workspace-change:")) return entry;
  return resolveWorkspacePath(entry, workspacePath);
}

// The record rows of the stream fold: the helpers that turn one stream event
// into the assistant message's runtime fields, runtime events, tool events,
// created and modified files, patch proposal, error text and final status.
// Paths are compared exactly: "A.txt" and "a.txt" are two files here.
import type {
  AgentMessage,
  AgentModifiedFile,
  AgentRuntimeEvent,
  AgentToolEvent,
  AiModifiedFile,
  AiStreamEvent,
  RunBlocker,
} from "../../../platform/bridge/records";
import { createId } from "../model/sessions/model";

export const WEB_SEARCH_EVENT_TYPES = ["web_search.started", "web_search.result", "web_search.failed", "web_search.fallback"];
export const TOOL_EVENT_TYPES = ["tool_start", "tool_result", ...WEB_SEARCH_EVENT_TYPES];
const TEXT_EVENT_TYPES = ["delta", "thinking_delta"];

function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

function nonBlank(value: unknown): string | undefined {
  return typeof value === "string" && value.trim().length > 0 ? value.trim() : undefined;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The text, then a blank line when the text is not blank, then the trimmed error. */
export function appendErrorText(current: string, error: string): string {
  const trimmed = error.trim();
  if (!trimmed) return current;
  const head = current.trimEnd();
  return head ? `${head}\n\n${trimmed}` : trimmed;
}

function blockerOf(value: unknown): RunBlocker | undefined {
  if (!isObject(value) || typeof value.reason !== "string") return undefined;
  const blocker: RunBlocker = { reason: value.reason };
  if (typeof value.nextAction === "string") blocker.nextAction = value.nextAction;
  return blocker;
}

/** The message's last phase, outcome and blocker, from an event that reports them. */
export function agentRuntimeFieldsFromStreamEvent(
  event: AiStreamEvent,
): Pick<AgentMessage, "runtimePhase" | "runtimeOutcome" | "blocker"> {
  const fields: Pick<AgentMessage, "runtimePhase" | "runtimeOutcome" | "blocker"> = {};
  const phase = nonBlank(event.phase);
  const outcome = nonBlank(event.outcome);
  const blocker = blockerOf(event.blocker);
  if (phase) fields.runtimePhase = phase;
  if (outcome) fields.runtimeOutcome = outcome;
  if (blocker) fields.blocker = blocker;
  return fields;
}

export function runtimeEventIdPrefix(type: string): string {
  return `runtime-${type.replace(/[^A-Za-z0-9]+/g, "-").toLowerCase()}`;
}

/** The compact record of a non-text event that saved runs and interrupted-run detection read. */
export function agentRuntimeEventFromStreamEvent(event: AiStreamEvent, now: number): AgentRuntimeEvent {
  const record: AgentRuntimeEvent = { id: createId(runtimeEventIdPrefix(event.type), now), type: event.type, createdAt: now };
  const copy = (key: keyof AgentRuntimeEvent, value: unknown) => {
    if (typeof value === "string" || typeof value === "boolean") record[key] = value;
  };
  copy("turnId", event.turnId);
  copy("phase", event.phase);
  copy("outcome", event.outcome);
  const blocker = blockerOf(event.blocker);
  if (blocker) record.blocker = blocker;
  const shown = nonBlank(event.text) ?? nonBlank(event.error);
  if (shown) record.text = shown;
  copy("error", event.error);
  copy("model", event.model);
  copy("reasoningEffort", event.reasoningEffort);
  const toolName =
    text(event.toolName) ?? text(event.toolResult?.name) ?? (WEB_SEARCH_EVENT_TYPES.includes(event.type) ? "web_search" : undefined);
  if (toolName !== undefined) record.toolName = toolName;
  copy("toolCallId", event.toolCallId);
  copy("toolActionKey", event.toolActionKey);
  copy("toolPhase", event.toolPhase);
  copy("toolOk", event.toolOk);
  const subagentId = text(event.subagent?.id);
  if (subagentId !== undefined) record.subagentId = subagentId;
  if (Array.isArray(event.modifiedFiles)) {
    const paths = event.modifiedFiles.map((file) => (isObject(file) ? nonBlank(file.path) : undefined)).filter((p) => p !== undefined);
    if (paths.length > 0) record.modifiedFiles = paths;
  }
  return record;
}

export function appendRuntimeEvent(events: readonly AgentRuntimeEvent[] | undefined, event: AgentRuntimeEvent): AgentRuntimeEvent[] {
  return [...(events ?? []), event];
}

const TOOL_NAME_FROM_TEXT = /^Workspace tool:\s*([A-Za-z0-9_.-]+)/;
const CALL_ID_AT_END = /\(([^()\s]+)\)\s*$/;

/** The tool event of a tool or web search event; none for a blank text. */
export function agentToolEventFromStreamEvent(event: AiStreamEvent, now: number): AgentToolEvent | null {
  const shown = nonBlank(event.text);
  if (!shown) return null;
  const webSearch = WEB_SEARCH_EVENT_TYPES.includes(event.type);
  const kind: AgentToolEvent["kind"] = webSearch ? "web_search" : event.type === "tool_start" ? "start" : "result";
  const tool: AgentToolEvent = {
    id: createId(webSearch ? "web-search" : `tool-${kind}`, now),
    kind,
    text: shown,
    createdAt: now,
  };
  if (webSearch) {
    tool.eventType = event.type;
    tool.toolName = text(event.toolName) ?? "web_search";
    const ok = typeof event.toolOk === "boolean" ? event.toolOk : event.type === "web_search.result" ? true : event.type === "web_search.failed" ? false : undefined;
    if (ok !== undefined) tool.ok = ok;
  } else {
    const name = text(event.toolName) ?? text(event.toolResult?.name) ?? TOOL_NAME_FROM_TEXT.exec(shown)?.[1];
    if (name !== undefined) tool.toolName = name;
    const callId = text(event.toolCallId) ?? CALL_ID_AT_END.exec(shown)?.[1];
    if (callId !== undefined) tool.toolCallId = callId;
    const phase = event.toolPhase === "start" || event.toolPhase === "result" ? event.toolPhase : kind === "start" ? "start" : "result";
    tool.toolPhase = phase;
    const ok = typeof event.toolOk === "boolean" ? event.toolOk : kind === "result" && typeof event.toolResult?.ok === "boolean" ? event.toolResult.ok : undefined;
    if (ok !== undefined) tool.ok = ok;
  }
  const actionKey = text(event.toolActionKey);
  if (actionKey !== undefined) tool.toolActionKey = actionKey;
  tool.externalFileRequest = isObject(event.toolResult?.externalFileRequest) ? { ...event.toolResult.externalFileRequest } : null;
  tool.modelResult = event.toolResult && "modelResult" in event.toolResult ? (event.toolResult.modelResult ?? null) : null;
  return tool;
}

export function appendAgentToolEvent(events: readonly AgentToolEvent[] | undefined, event: AgentToolEvent): AgentToolEvent[] {
  return [...(events ?? []), event];
}

function lastPathComponent(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

/** A created file is listed once under its exact path; the first report is kept. */
export function appendCreatedFile(
  files: readonly { path: string; name: string }[] | undefined,
  file: unknown,
): { path: string; name: string }[] {
  const list = [...(files ?? [])];
  if (!isObject(file)) return list;
  const path = nonBlank(file.path);
  if (!path || list.some((item) => item.path.trim() === path)) return list;
  list.push({ path, name: nonBlank(file.name) ?? lastPathComponent(path) });
  return list;
}

const FILE_STATUSES = ["added", "deleted", "renamed", "modified"];

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0;
}

/** A modified-file record as the message keeps it; null without a path. */
export function normalizeModifiedFile(value: unknown): AgentModifiedFile | null {
  if (!isObject(value)) return null;
  const path = nonBlank(value.path);
  if (!path) return null;
  const file: AgentModifiedFile = {
    path,
    name: nonBlank(value.name) ?? lastPathComponent(path),
    status: typeof value.status === "string" && FILE_STATUSES.includes(value.status) ? value.status : "modified",
    unifiedDiff: typeof value.unifiedDiff === "string" ? value.unifiedDiff : "",
    additions: count(value.additions),
    deletions: count(value.deletions),
  };
  if (typeof value.oldPath === "string") file.oldPath = value.oldPath;
  if (value.truncated === true) file.truncated = true;
  if (value.external === true) file.external = true;
  // Presence matters here: a null snapshot still counts as a snapshot, and a
  // null digest means the change deleted the file.
  for (const key of ["restoreContents", "restoreEncoding", "afterSha256"] as const) {
    if (key in value && (value[key] === null || typeof value[key] === "string")) file[key] = value[key];
  }
  return file;
}

/** Merges reported files: the same exact path is replaced in place by the later data. */
export function appendModifiedFiles(
  files: readonly AgentModifiedFile[] | undefined,
  incoming: readonly (AiModifiedFile | AgentModifiedFile | unknown)[] | null | undefined,
): AgentModifiedFile[] {
  const list = [...(files ?? [])];
  for (const raw of incoming ?? []) {
    const file = normalizeModifiedFile(raw);
    if (!file) continue;
    const index = list.findIndex((item) => item.path === file.path);
    if (index >= 0) list[index] = file;
    else list.push(file);
  }
  return list;
}

/** What the fold needs besides the event: the clock and the error texts of the page's language. */
export type StreamFoldContext = {
  now: number;
  /** Translates a backend error text for display. */
  localizeError: (text: string) => string;
  /** "ai.generationFailed" in the page's language. */
  generationFailedText: string;
  /**
   * When the generation started, on the clock of `now` (the monotonic span
   * of the run taken back from `now`); without it "done" sets no metrics.
   */
  generationStartedAt?: number | null;
};

/** The error text an "error" event appends: the localised backend text, else the generic failure. */
export function streamErrorText(event: AiStreamEvent, context: StreamFoldContext): string {
  const raw = nonBlank(event.error);
  return raw ? context.localizeError(raw) : context.generationFailedText;
}

/** One row of the fold: the change one kind of event makes to the assistant message. */
export type StreamFoldRow = {
  /** The event types the row handles; "any" runs for every event. */
  types: readonly string[] | "any";
  apply: (message: AgentMessage, event: AiStreamEvent, context: StreamFoldContext) => AgentMessage;
};

const runtimeRow: StreamFoldRow = {
  types: "any",
  apply(message, event, context) {
    const next = { ...message, ...agentRuntimeFieldsFromStreamEvent(event) };
    if (TEXT_EVENT_TYPES.includes(event.type)) return next;
    return { ...next, runtimeEvents: appendRuntimeEvent(message.runtimeEvents, agentRuntimeEventFromStreamEvent(event, context.now)) };
  },
};

const metaRow: StreamFoldRow = {
  types: ["meta"],
  apply(message, event) {
    const next: AgentMessage = { ...message, status: "streaming" };
    const model = text(event.model);
    const effort = text(event.reasoningEffort);
    const summary = text(event.contextSummary);
    if (model !== undefined) next.model = model;
    if (effort !== undefined) next.reasoningEffort = effort;
    if (summary !== undefined) next.contextSummary = summary;
    const images = event.inputImageCount;
    if (typeof images === "number" && Number.isInteger(images) && images > 0) next.inputImageCount = images;
    return next;
  },
};

const deltaRow: StreamFoldRow = {
  types: ["delta"],
  apply: (message, event) => ({ ...message, content: message.content + (text(event.text) ?? "") }),
};

const toolRow: StreamFoldRow = {
  types: TOOL_EVENT_TYPES,
  apply(message, event, context) {
    const next: AgentMessage = { ...message, status: "streaming" };
    const tool = agentToolEventFromStreamEvent(event, context.now);
    if (tool) next.toolEvents = appendAgentToolEvent(message.toolEvents, tool);
    const created = event.toolResult?.createdFile;
    if (created) next.createdFiles = appendCreatedFile(message.createdFiles, created);
    return next;
  },
};

const patchRow: StreamFoldRow = {
  types: ["patch"],
  apply: (message, event) => (event.patch ? { ...message, patchProposal: { ...event.patch }, patchStatus: "pending" } : message),
};

const errorRow: StreamFoldRow = {
  types: ["error"],
  apply(message, event, context) {
    const next: AgentMessage = { ...message, content: appendErrorText(message.content, streamErrorText(event, context)), status: "error" };
    // A failed or cancelled turn that changed files reports them here too.
    if (Array.isArray(event.modifiedFiles)) next.modifiedFiles = appendModifiedFiles(message.modifiedFiles, event.modifiedFiles);
    return next;
  },
};

const doneRow: StreamFoldRow = {
  types: ["done"],
  apply(message, event) {
    const next: AgentMessage = { ...message, status: "done" };
    if (Array.isArray(event.modifiedFiles)) next.modifiedFiles = appendModifiedFiles(message.modifiedFiles, event.modifiedFiles);
    return next;
  },
};

/** The record rows, in the order they apply; the runtime row comes first for every event. */
export const RECORD_ROWS: readonly StreamFoldRow[] = [runtimeRow, metaRow, deltaRow, toolRow, patchRow, errorRow, doneRow];

// Resume of an agent run that the program's end cut off: the notice shown in
// the pane, the checkpoint sent as `runtimeRecovery` and the plain-text
// summary appended to the retried request. No React here.
import type {
  AgentMessage,
  AgentRuntimeEvent,
  AgentSession,
  AiRuntimeRecoveryContext,
  AiRuntimeRecoveryEvent,
  SessionRun,
  SessionRunSummary,
  WorkspaceSessionRunsInspection,
} from "../../../platform/bridge/records";

export const MAX_INTERRUPTED_RUN_RESUME_FILES = 12;
export const MAX_INTERRUPTED_RUN_RESUME_EVENT_CHARS = 260;
export const MAX_INTERRUPTED_RUN_RESUME_EVENTS = 8;

export type InterruptedRunRecoveryNotice = {
  id: string;
  messageId: string;
  eventCount: number;
  modifiedFiles: string[];
  modifiedFileCount: number;
};

/** What the resume functions read of a loaded session state. */
export type ResumeState = {
  runs: readonly SessionRun[];
  runInspection?: WorkspaceSessionRunsInspection | null;
};

const COMPLETED_RESULT_TYPES = new Set(["web_search.result", "web_search.fallback", "subagent_result"]);
const FAILED_RESULT_TYPES = new Set(["web_search.failed", "error"]);
const RESUME_EVENT_TYPES = new Set([
  "tool_result",
  "web_search.result",
  "web_search.failed",
  "web_search.fallback",
  "subagent_result",
  "error",
]);

export function isInterruptedRunCompletedToolResultEvent(event: AgentRuntimeEvent): boolean {
  return (event.type === "tool_result" && event.toolOk === true) || COMPLETED_RESULT_TYPES.has(event.type);
}

export function isInterruptedRunFailedToolResultEvent(event: AgentRuntimeEvent): boolean {
  return (event.type === "tool_result" && event.toolOk === false) || FAILED_RESULT_TYPES.has(event.type);
}

export const isInterruptedRunSafeCheckpointEvent = isInterruptedRunCompletedToolResultEvent;

export function isInterruptedRunResumeEvent(event: AgentRuntimeEvent): boolean {
  return RESUME_EVENT_TYPES.has(event.type);
}

function nonEmpty(value: unknown): value is string {
  return typeof value === "string" && value.length > 0;
}

/** White space runs collapsed to one blank, trimmed, and at most 260 code points. */
function recoveryEventText(text: string): string {
  const collapsed = text.replace(/\s+/gu, " ").trim();
  const points = Array.from(collapsed);
  if (points.length <= MAX_INTERRUPTED_RUN_RESUME_EVENT_CHARS) return collapsed;
  return `${points.slice(0, MAX_INTERRUPTED_RUN_RESUME_EVENT_CHARS - 3).join("")}...`;
}

export function runtimeRecoveryEventFromRuntimeEvent(event: AgentRuntimeEvent): AiRuntimeRecoveryEvent {
  const recovery: AiRuntimeRecoveryEvent = { id: event.id, type: event.type, createdAt: event.createdAt };
  if (nonEmpty(event.toolName)) recovery.toolName = event.toolName;
  if (nonEmpty(event.toolCallId)) recovery.toolCallId = event.toolCallId;
  if (nonEmpty(event.toolActionKey)) recovery.actionKey = event.toolActionKey;
  if (typeof event.toolOk === "boolean") recovery.ok = event.toolOk;
  else if (isInterruptedRunCompletedToolResultEvent(event)) recovery.ok = true;
  else if (isInterruptedRunFailedToolResultEvent(event)) recovery.ok = false;
  const source = nonEmpty(event.text) ? event.text : event.error;
  if (nonEmpty(source)) {
    const text = recoveryEventText(source);
    if (text) recovery.text = text;
  }
  return recovery;
}

/** The active session's interrupted run as the load found it, or null. */
export function interruptedRunRecoveryNotice(
  state: ResumeState,
  activeSessionId: string,
): InterruptedRunRecoveryNotice | null {
  const run = state.runInspection?.activeRun;
  if (!run || run.classification !== "interrupted" || run.sessionId !== activeSessionId) return null;
  const modifiedFiles = [...run.modifiedFiles];
  return {
    id: run.id,
    messageId: run.messageId,
    eventCount: run.eventCount,
    modifiedFiles,
    modifiedFileCount: modifiedFiles.length,
  };
}

export function interruptedRunInspectionForMessage(
  state: ResumeState,
  sessionId: string,
  messageId: string,
): SessionRunSummary | null {
  const inspection = state.runInspection;
  if (!inspection) return null;
  const matches = (run: SessionRunSummary | null) => run?.sessionId === sessionId && run.messageId === messageId;
  if (matches(inspection.activeRun)) return inspection.activeRun;
  return inspection.runs.find(matches) ?? null;
}

/** Events of both sources, first of each id kept, stable-sorted by time. */
export function uniqueRuntimeEvents(...lists: readonly (readonly AgentRuntimeEvent[] | undefined)[]): AgentRuntimeEvent[] {
  const seen = new Set<string>();
  const events: AgentRuntimeEvent[] = [];
  for (const list of lists) {
    for (const event of list ?? []) {
      if (seen.has(event.id)) continue;
      seen.add(event.id);
      events.push(event);
    }
  }
  // Array.prototype.sort is stable, so equal times keep their order.
  return events.sort((a, b) => a.createdAt - b.createdAt);
}

/** Trimmed, non-blank texts in first-seen order. */
export function uniqueStrings(...lists: readonly (readonly unknown[] | undefined)[]): string[] {
  const seen = new Set<string>();
  for (const list of lists) {
    for (const value of list ?? []) {
      if (typeof value !== "string") continue;
      const text = value.trim();
      if (text) seen.add(text);
    }
  }
  return [...seen];
}

export function interruptedRunResumeCheckpoint(
  state: ResumeState,
  session: Pick<AgentSession, "id" | "messages">,
  messageId: string,
): AiRuntimeRecoveryContext {
  const inspectionRun = interruptedRunInspectionForMessage(state, session.id, messageId);
  const stateRun = state.runs.find((run) => run.sessionId === session.id && run.messageId === messageId) ?? null;
  const message: AgentMessage | undefined = session.messages.find(
    (item) => item.id === messageId && item.role === "assistant",
  );
  const events = uniqueRuntimeEvents(stateRun?.events, message?.runtimeEvents);
  const modifiedFiles = uniqueStrings(
    inspectionRun?.modifiedFiles,
    stateRun?.modifiedFiles,
    ...events.map((event) => event.modifiedFiles),
    (message?.modifiedFiles ?? []).map((file) => file?.path),
  );
  const checkpoint: AiRuntimeRecoveryContext = { previousMessageId: messageId } as AiRuntimeRecoveryContext;
  const turnId = nonEmpty(stateRun?.turnId)
    ? stateRun.turnId
    : nonEmpty(inspectionRun?.turnId)
      ? inspectionRun.turnId
      : events.find((event) => nonEmpty(event.turnId))?.turnId;
  if (turnId) checkpoint.previousTurnId = turnId;
  const phase = inspectionRun?.phase ?? stateRun?.phase ?? message?.runtimePhase;
  if (nonEmpty(phase)) checkpoint.phase = phase;
  checkpoint.eventCount = Math.max(inspectionRun?.eventCount ?? 0, events.length);
  checkpoint.completedToolResults = events.filter(isInterruptedRunCompletedToolResultEvent).length;
  checkpoint.failedToolResults = events.filter(isInterruptedRunFailedToolResultEvent).length;
  checkpoint.modifiedFiles = modifiedFiles;
  const safe = events.filter(isInterruptedRunSafeCheckpointEvent).at(-1);
  if (safe) checkpoint.lastSafeEvent = runtimeRecoveryEventFromRuntimeEvent(safe);
  checkpoint.recentEvents = events
    .filter(isInterruptedRunResumeEvent)
    .slice(-MAX_INTERRUPTED_RUN_RESUME_EVENTS)
    .map(runtimeRecoveryEventFromRuntimeEvent);
  return checkpoint;
}

function eventLabel(event: AiRuntimeRecoveryEvent): string {
  return event.toolName ? `${event.type} ${event.toolName}` : event.type;
}

export function formatInterruptedRunResumeContext(checkpoint: AiRuntimeRecoveryContext, messageId: string): string {
  const lines = [
    "[Brackwen interrupted run recovery context]",
    `- Previous assistant turn: ${checkpoint.previousMessageId || messageId}`,
    "- The previous assistant turn was interrupted before completion. Continue the same user request from the last recorded safe state.",
    "- Do not repeat completed workspace tool actions unless the current files need verification.",
  ];
  if (checkpoint.phase) lines.push(`- Last recorded phase before interruption: ${checkpoint.phase}`);
  if (checkpoint.eventCount > 0) lines.push(`- Runtime events recorded before interruption: ${checkpoint.eventCount}`);
  const safe = checkpoint.lastSafeEvent;
  lines.push(
    safe
      ? `- Resume checkpoint: after ${eventLabel(safe)} (${safe.id}).`
      : "- Resume checkpoint: no completed safe tool/result event was recorded; verify current workspace state before continuing.",
  );
  if (checkpoint.completedToolResults > 0 || checkpoint.failedToolResults > 0) {
    lines.push(
      `- Tool results before interruption: ${checkpoint.completedToolResults} completed, ${checkpoint.failedToolResults} failed.`,
    );
  }
  if (checkpoint.modifiedFiles.length > 0) {
    lines.push("- Files already modified before interruption:");
    for (const path of checkpoint.modifiedFiles.slice(0, MAX_INTERRUPTED_RUN_RESUME_FILES)) lines.push(`  - ${path}`);
    const omitted = checkpoint.modifiedFiles.length - MAX_INTERRUPTED_RUN_RESUME_FILES;
    if (omitted > 0) lines.push(`  - ... ${omitted} more files omitted.`);
  }
  if (checkpoint.recentEvents.length > 0) {
    lines.push("- Last recorded tool/runtime results:");
    for (const event of checkpoint.recentEvents) {
      const outcome = event.ok === true ? " (ok)" : event.ok === false ? " (failed)" : "";
      lines.push(`  - ${eventLabel(event)}${outcome}${event.text ? `: ${event.text}` : ""}`);
    }
  }
  return lines.join("\n");
}

export function interruptedRunResumeContext(
  state: ResumeState,
  session: Pick<AgentSession, "id" | "messages">,
  messageId: string,
): { checkpoint: AiRuntimeRecoveryContext; text: string } {
  const checkpoint = interruptedRunResumeCheckpoint(state, session, messageId);
  return { checkpoint, text: formatInterruptedRunResumeContext(checkpoint, messageId) };
}

export function appendInterruptedRunResumeContext(message: string, resumeText: string): string {
  const resume = resumeText.trim();
  if (!resume) return message;
  const head = message.trimEnd();
  return head ? `${head}\n\n${resume}` : resume;
}

/** The last user message before the message `messageId`, or -1. */
export function findRetryUserMessageIndexBeforeMessage(messages: readonly AgentMessage[], messageId: string): number {
  const at = messages.findIndex((message) => message.id === messageId);
  if (at < 0) return -1;
  for (let index = at - 1; index >= 0; index -= 1) if (messages[index].role === "user") return index;
  return -1;
}

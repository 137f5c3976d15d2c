// The in-memory session state of a workspace: building it from stored
// records (validated, repaired), deriving the runs that a saved document
// carries, and the document text itself. Records that fail validation are
// never dropped: an invalid message stays in its session, hidden, and an
// invalid session stays in the document, hidden; both are written back as
// they were read.
import type { AgentMessage, AgentRuntimeEvent, AgentSession, SessionRun } from "../../../../platform/bridge/records";
import { isNonTerminalRunPhase } from "./runs";
import { isValidAgentMessage, isValidAgentSessionFields, isValidSessionRun, REASONING_EFFORTS } from "./validate";

export const AI_SESSIONS_VERSION = 1;
export const DEFAULT_SESSION_TITLE = "New session";
export const SESSION_TITLE_MAX_CHARS = 42;

/** Invalid messages of a session, each kept after the message it followed (null: at the start). */
export const HIDDEN_MESSAGES: unique symbol = Symbol("hiddenMessages");

export type HiddenRecord = { after: string | null; raw: unknown };

export type VisibleAgentSession = AgentSession & { [HIDDEN_MESSAGES]?: HiddenRecord[] };

export type SessionState = {
  workspaceKey: string;
  activeSessionId: string;
  sessions: VisibleAgentSession[];
  runs: SessionRun[];
  updatedAt: number;
  /** Sessions whose own fields are invalid, kept for the file only. */
  hiddenSessions: HiddenRecord[];
};

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function nonBlank(value: unknown): string | null {
  return typeof value === "string" && value.trim().length > 0 ? value.trim() : null;
}

function twoDigits(value: number): string {
  return String(value).padStart(2, "0");
}

function randomHex(): string {
  return Math.random().toString(16).slice(2) || "0";
}

/** "session-" + local yyMMdd-HHmm + "-" + random hexadecimal digits. */
export function createSessionId(now: Date = new Date()): string {
  const stamp =
    twoDigits(now.getFullYear() % 100) +
    twoDigits(now.getMonth() + 1) +
    twoDigits(now.getDate()) +
    "-" +
    twoDigits(now.getHours()) +
    twoDigits(now.getMinutes());
  return `session-${stamp}-${randomHex()}`;
}

/** A prefix, "-", the time in milliseconds and random hexadecimal digits. */
export function createId(prefix: string, now: number = Date.now()): string {
  return `${prefix}-${now}-${randomHex()}`;
}

export function createAgentSession(now: number = Date.now()): VisibleAgentSession {
  return {
    id: createSessionId(new Date(now)),
    title: DEFAULT_SESSION_TITLE,
    createdAt: now,
    updatedAt: now,
    lastViewedAt: now,
    messages: [],
  };
}

/** A session title from the first user message: white space collapsed, at most 42 code points. */
export function titleFromMessage(text: string): string {
  const collapsed = text.replace(/\s+/gu, " ").trim();
  if (collapsed.length === 0) return DEFAULT_SESSION_TITLE;
  const points = Array.from(collapsed);
  if (points.length <= SESSION_TITLE_MAX_CHARS) return collapsed;
  return `${points.slice(0, SESSION_TITLE_MAX_CHARS - 3).join("").trimEnd()}...`;
}

export function isDefaultSessionTitle(title: string): boolean {
  return title === "New session" || title === "新会话";
}

// Restoring what an interrupted program run left in flight.

const RESTORED_TEXT = {
  cancelled: "Generation was interrupted before completion and restored as cancelled.",
  failed: "In-flight message was interrupted before completion and restored as failed.",
} as const;

export function appendRestoredTerminalRuntimeEvent(
  events: readonly AgentRuntimeEvent[],
  owner: string,
  status: "cancelled" | "failed",
  phase: string,
  outcome: string,
  now: number,
): AgentRuntimeEvent[] {
  const id = `${owner}:restored-${status}`;
  if (events.some((event) => event.id === id)) return [...events];
  const last = events[events.length - 1];
  const createdAt = Math.max(isFiniteNumber(last?.createdAt) ? last.createdAt : now, now);
  return [
    ...events,
    {
      id,
      type: status === "failed" ? "error" : "cancelled",
      createdAt,
      turnId: owner,
      phase,
      outcome,
      text: RESTORED_TEXT[status],
    },
  ];
}

export function normalizeAgentMessage(message: AgentMessage, now: number): AgentMessage {
  let next = message;
  if (message.subagents?.some((subagent) => subagent.status === "running")) {
    next = {
      ...next,
      subagents: message.subagents.map((subagent) =>
        subagent.status === "running" ? { ...subagent, status: "cancelled" as const, updatedAt: now } : subagent,
      ),
    };
  }
  const status = message.status;
  if (status === "streaming" || status === "queued" || status === "steering") {
    const word = status === "steering" ? "failed" : "cancelled";
    next = {
      ...next,
      status: word,
      runtimePhase: word,
      runtimeOutcome: word,
      runtimeEvents: appendRestoredTerminalRuntimeEvent(message.runtimeEvents ?? [], message.id, word, word, word, now),
    };
  }
  return next;
}

function hasModelSelection(message: AgentMessage): boolean {
  return message.role === "assistant" && (nonBlank(message.providerId) !== null || nonBlank(message.modelId) !== null);
}

function normalizeAgentSession(session: VisibleAgentSession, now: number, repairInFlight: boolean): VisibleAgentSession {
  const messages = repairInFlight ? session.messages.map((m) => normalizeAgentMessage(m, now)) : session.messages;
  const next: VisibleAgentSession = { ...session, messages };
  if (!isFiniteNumber(next.lastViewedAt)) delete next.lastViewedAt;
  if (!isFiniteNumber(next.completedNoticeAt)) delete next.completedNoticeAt;
  if (typeof next.completedNoticeMessageId !== "string") delete next.completedNoticeMessageId;
  const latest = [...next.messages].reverse().find(hasModelSelection);
  for (const key of ["providerId", "modelId", "model"] as const) {
    const value = nonBlank(session[key]) ?? nonBlank(latest?.[key]);
    if (value === null) delete next[key];
    else next[key] = value;
  }
  const effort = [session.reasoningEffort, latest?.reasoningEffort].find(
    (value): value is string => typeof value === "string" && (REASONING_EFFORTS as readonly string[]).includes(value),
  );
  if (effort === undefined) delete next.reasoningEffort;
  else next.reasoningEffort = effort;
  return next;
}

function restoredTerminalStatusForRun(run: SessionRun): string | undefined {
  switch (run.status) {
    case "streaming":
    case "queued":
      return "cancelled";
    case "steering":
      return "failed";
    case "cancelled":
    case "failed":
    case "error":
    case "done":
      return run.status;
  }
  if (run.outcome === undefined && isNonTerminalRunPhase(run.phase)) return "cancelled";
  return run.status;
}

function phaseForRunStatus(status: string | undefined): string | undefined {
  if (status === "cancelled") return "cancelled";
  if (status === "failed" || status === "error") return "failed";
  if (status === "done") return "completed";
  return undefined;
}

export function normalizeAgentSessionRun(run: SessionRun, now: number): SessionRun {
  const status = restoredTerminalStatusForRun(run);
  const statusPhase = phaseForRunStatus(status);
  const statusOutcome = statusPhase;
  const phase = statusPhase !== undefined && isNonTerminalRunPhase(run.phase) ? statusPhase : (run.phase ?? statusPhase);
  const outcome = run.outcome ?? statusOutcome;
  let events = run.events;
  if (status === "cancelled" || status === "failed") {
    events = appendRestoredTerminalRuntimeEvent(run.events, run.turnId, status, phase ?? status, outcome ?? status, now);
  }
  const next: SessionRun = { ...run, events };
  if (status !== undefined) next.status = status;
  if (phase !== undefined) next.phase = phase;
  if (outcome !== undefined) next.outcome = outcome;
  const lastEvent = events[events.length - 1];
  next.updatedAt = Math.max(run.updatedAt, lastEvent ? lastEvent.createdAt : run.updatedAt);
  return next;
}

/** One run per assistant message with recorded runtime events, in order. */
export function deriveSessionRuns(sessions: readonly AgentSession[]): SessionRun[] {
  const runs: SessionRun[] = [];
  for (const session of sessions) {
    for (const message of session.messages) {
      const events = message.runtimeEvents ?? [];
      if (message.role !== "assistant" || events.length === 0) continue;
      const first = events[0];
      const last = events[events.length - 1];
      const run: SessionRun = {
        id: `${session.id}:${message.id}`,
        sessionId: session.id,
        messageId: message.id,
        turnId: first.turnId ?? message.id,
        createdAt: first.createdAt,
        updatedAt: last.createdAt,
        events,
      };
      if (message.status !== undefined) run.status = message.status;
      const phase = message.runtimePhase ?? last.phase;
      if (phase !== undefined) run.phase = phase;
      const outcome = message.runtimeOutcome ?? last.outcome;
      if (outcome !== undefined) run.outcome = outcome;
      const blocker = message.blocker ?? last.blocker;
      if (blocker !== undefined) run.blocker = blocker;
      const model = message.model ?? last.model;
      if (model !== undefined) run.model = model;
      const effort = message.reasoningEffort ?? last.reasoningEffort;
      if (effort !== undefined) run.reasoningEffort = effort;
      const modified = (message.modifiedFiles ?? []).map((file) => file.path).filter((path) => path.trim().length > 0);
      if (modified.length > 0) run.modifiedFiles = modified;
      runs.push(run);
    }
  }
  return runs;
}

/** Splits stored messages into the valid ones and the hidden rest, each anchored to its predecessor. */
function splitMessages(raw: readonly unknown[]): { messages: AgentMessage[]; hidden: HiddenRecord[] } {
  const messages: AgentMessage[] = [];
  const hidden: HiddenRecord[] = [];
  for (const entry of raw) {
    if (isValidAgentMessage(entry)) messages.push(entry as AgentMessage);
    else hidden.push({ after: messages.length > 0 ? messages[messages.length - 1].id : null, raw: entry });
  }
  return { messages, hidden };
}

function adoptSession(raw: unknown): VisibleAgentSession | null {
  if (!isValidAgentSessionFields(raw)) return null;
  const session = raw as VisibleAgentSession;
  const alreadyVisible = session[HIDDEN_MESSAGES] !== undefined;
  if (alreadyVisible) return session;
  const { messages, hidden } = splitMessages(session.messages as unknown[]);
  const adopted: VisibleAgentSession = { ...session, messages };
  if (hidden.length > 0) adopted[HIDDEN_MESSAGES] = hidden;
  return adopted;
}

/** Number of records kept unread in a state: hidden sessions and hidden messages. */
export function hiddenRecordCount(state: Pick<SessionState, "sessions" | "hiddenSessions">): number {
  return state.hiddenSessions.length + state.sessions.reduce((sum, s) => sum + (s[HIDDEN_MESSAGES]?.length ?? 0), 0);
}

/**
 * Validated and repaired session state. The repair of in-flight messages
 * belongs to loading only: a state that is written keeps a live answer as it
 * stands (`repairInFlight` false), so that a program killed during the run
 * leaves a document whose run the next load still finds interrupted.
 */
export function createSessionState(
  workspaceKey: string,
  sessions: unknown,
  activeSessionId: unknown,
  updatedAt: unknown,
  runs: unknown = undefined,
  now: number = Date.now(),
  hiddenSessions: readonly HiddenRecord[] = [],
  repairInFlight: boolean = true,
): SessionState {
  const kept: VisibleAgentSession[] = [];
  const hidden: HiddenRecord[] = [...hiddenSessions];
  for (const entry of Array.isArray(sessions) ? sessions : []) {
    const adopted = adoptSession(entry);
    if (adopted) kept.push(normalizeAgentSession(adopted, now, repairInFlight));
    else hidden.push({ after: kept.length > 0 ? kept[kept.length - 1].id : null, raw: entry });
  }
  if (kept.length === 0) kept.push(createAgentSession(now));
  const active =
    typeof activeSessionId === "string" && kept.some((s) => s.id === activeSessionId) ? activeSessionId : kept[0].id;
  const storedRuns = (Array.isArray(runs) ? runs : []).filter(isValidSessionRun) as SessionRun[];
  return {
    workspaceKey,
    activeSessionId: active,
    sessions: kept,
    runs:
      storedRuns.length > 0 ? storedRuns.map((run) => normalizeAgentSessionRun(run, now)) : deriveSessionRuns(kept),
    updatedAt: isFiniteNumber(updatedAt) ? updatedAt : now,
    hiddenSessions: hidden,
  };
}

/** Puts hidden records back between the visible ones, each after the record it followed. */
export function interleaveHidden<T extends { id: string }>(visible: readonly T[], hidden: readonly HiddenRecord[]): unknown[] {
  if (hidden.length === 0) return [...visible];
  const ids = new Set(visible.map((item) => item.id));
  const out: unknown[] = [];
  const at = (anchor: string | null) => hidden.filter((h) => h.after === anchor).map((h) => h.raw);
  out.push(...at(null));
  for (const item of visible) {
    out.push(item);
    out.push(...at(item.id));
  }
  // Records whose predecessor is gone go to the end, in their order.
  out.push(...hidden.filter((h) => h.after !== null && !ids.has(h.after)).map((h) => h.raw));
  return out;
}

/** The session as stored: visible messages with the hidden ones back in place. */
export function storedSession(session: VisibleAgentSession): Record<string, unknown> {
  const hidden = session[HIDDEN_MESSAGES] ?? [];
  return { ...session, messages: interleaveHidden(session.messages, hidden) };
}

export function storedSessions(state: Pick<SessionState, "sessions" | "hiddenSessions">): unknown[] {
  return interleaveHidden(state.sessions.map(storedSession) as unknown as { id: string }[], state.hiddenSessions);
}

/**
 * The state as it is written: validated, but with answers still in flight
 * left as they stand, so runs derived from them keep their non-terminal
 * status and phase until the run itself ends.
 */
export function sessionStateForSaving(state: SessionState, now: number): SessionState {
  return createSessionState(
    state.workspaceKey,
    state.sessions,
    state.activeSessionId,
    now,
    [],
    now,
    state.hiddenSessions,
    false,
  );
}

/** The document text for `ai_write_workspace_sessions`; runs derived afresh from the visible messages. */
export function serializeAiWorkspaceSessionsFile(state: SessionState, now: number = Date.now()): string {
  const fresh = sessionStateForSaving(state, now);
  const document = {
    version: AI_SESSIONS_VERSION,
    workspaceKey: fresh.workspaceKey,
    activeSessionId: fresh.activeSessionId,
    sessions: storedSessions(fresh),
    runs: deriveSessionRuns(fresh.sessions),
    updatedAt: now,
  };
  return `${JSON.stringify(document, null, 2)}\n`;
}

/** Session state from a document text, or null when it is not a document of this key. */
export function parseAiWorkspaceSessionsFile(
  workspaceKey: string,
  text: string,
  now: number = Date.now(),
): SessionState | null {
  const document = parseSessionDocumentText(text);
  return document === undefined ? null : sessionStateOfDocument(workspaceKey, document, now);
}

/** A document text parsed, or undefined when it is blank or no JSON. */
export function parseSessionDocumentText(text: string): unknown {
  if (text.trim().length === 0) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** Session state from a parsed document, or null when it is not a document of this key. */
export function sessionStateOfDocument(workspaceKey: string, document: unknown, now: number = Date.now()): SessionState | null {
  if (!isObject(document) || document.version !== AI_SESSIONS_VERSION || document.workspaceKey !== workspaceKey) {
    return null;
  }
  return createSessionState(workspaceKey, document.sessions, document.activeSessionId, document.updatedAt, document.runs, now);
}

function activityTime(value: unknown): number {
  return isFiniteNumber(value) ? value : 0;
}

export function agentSessionRecentActivityAt(session: AgentSession): number {
  return Math.max(activityTime(session.lastViewedAt), activityTime(session.updatedAt), activityTime(session.createdAt));
}

/** Greatest activity first; ties by creation time, greatest first; then stored order. */
export function sortAgentSessionsByRecentActivity<T extends AgentSession>(sessions: readonly T[]): T[] {
  return sessions
    .map((session, index) => ({ session, index }))
    .sort(
      (a, b) =>
        agentSessionRecentActivityAt(b.session) - agentSessionRecentActivityAt(a.session) ||
        activityTime(b.session.createdAt) - activityTime(a.session.createdAt) ||
        a.index - b.index,
    )
    .map((entry) => entry.session);
}

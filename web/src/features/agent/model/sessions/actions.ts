// The session actions of the pane as pure state changes, and the save plan
// that follows each change: a created or selected session is saved through
// its own command, everything else through the whole-document write.
import type { AgentSession } from "../../../../platform/bridge/records";
import { createAgentSession, isDefaultSessionTitle, type SessionState } from "./model";

export type SaveIntent =
  | { kind: "creating"; sessionId: string }
  | { kind: "switching"; sessionId: string; viewedAt: number };

export type ActionResult = { state: SessionState; intent?: SaveIntent };

export function displaySessionTitle(session: Pick<AgentSession, "title">, t: (key: string) => string): string {
  return isDefaultSessionTitle(session.title) ? t("ai.session.new") : session.title;
}

export function newSessionAction(state: SessionState, now: number = Date.now()): ActionResult {
  const session = createAgentSession(now);
  return {
    state: { ...state, sessions: [session, ...state.sessions], activeSessionId: session.id, updatedAt: now },
    intent: { kind: "creating", sessionId: session.id },
  };
}

export function selectSessionAction(state: SessionState, sessionId: string, now: number = Date.now()): ActionResult | null {
  if (!state.sessions.some((session) => session.id === sessionId)) return null;
  const switching = sessionId !== state.activeSessionId;
  const viewedAt = now;
  const sessions = state.sessions.map((session) => {
    if (session.id !== sessionId) return session;
    const next = { ...session, lastViewedAt: viewedAt };
    delete next.completedNoticeAt;
    delete next.completedNoticeMessageId;
    return next;
  });
  return {
    state: { ...state, sessions, activeSessionId: sessionId, updatedAt: viewedAt },
    intent: switching ? { kind: "switching", sessionId, viewedAt } : undefined,
  };
}

export function renameSessionAction(
  state: SessionState,
  sessionId: string,
  title: string,
  displayed: string,
  now: number = Date.now(),
): ActionResult | null {
  const trimmed = title.trim();
  const session = state.sessions.find((item) => item.id === sessionId);
  if (!session || !trimmed || trimmed === session.title || trimmed === displayed) return null;
  return {
    state: {
      ...state,
      sessions: state.sessions.map((item) => (item.id === sessionId ? { ...item, title: trimmed, updatedAt: now } : item)),
      updatedAt: now,
    },
  };
}

export function deleteSessionAction(state: SessionState, sessionId: string, now: number = Date.now()): ActionResult | null {
  if (!state.sessions.some((session) => session.id === sessionId)) return null;
  let sessions = state.sessions.filter((session) => session.id !== sessionId);
  if (sessions.length === 0) sessions = [createAgentSession(now)];
  const activeSessionId = state.activeSessionId === sessionId ? sessions[0].id : state.activeSessionId;
  return { state: { ...state, sessions, activeSessionId, updatedAt: now } };
}

export const SESSION_PERSISTENCE_STREAM_DEBOUNCE_MS = 1000;
export const SESSION_SAVE_RETRY_MS = 5000;

export type SaveRunner = (state: SessionState, intent: SaveIntent | undefined) => Promise<void>;

/**
 * Schedules saves: a newer change replaces a pending one; while a session is
 * generating, saves wait 1,000 ms, except those a session action asked for;
 * the intent is consumed by the next save, which writes the whole document
 * instead when an earlier change has not been saved yet. A
 * failed save keeps the state unsaved, is reported once per failure streak,
 * and is tried again on the next change or after 5 s.
 */
export class SessionSaveScheduler {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private intent: SaveIntent | undefined;
  private pending: SessionState | null = null;
  private failing = false;
  private generation = 0;
  /** A change waits whose save only the whole document carries (a streamed answer, a rename). */
  private wholeWaiting = false;

  private run: SaveRunner = async () => {};
  private onFailure: (error: unknown) => void = () => {};
  private onSaved: () => void = () => {};

  /** Sets what a save does and whom a failure or a success is told. */
  bind(run: SaveRunner, onFailure: (error: unknown) => void, onSaved: () => void = () => {}): this {
    this.run = run;
    this.onFailure = onFailure;
    this.onSaved = onSaved;
    return this;
  }

  setIntent(intent: SaveIntent | undefined): void {
    this.intent = intent;
  }

  get unsaved(): boolean {
    return this.pending !== null || this.failing;
  }

  /** A change to save; `generating` is whether any session is generating. */
  change(state: SessionState, generating: boolean): void {
    this.cancelTimers();
    this.pending = state;
    // After a failed save only the whole document brings the file up to date,
    // and so it does when an earlier change still waits for its save: a
    // session's own command carries that session's creation or selection,
    // not the answer that streamed in before the click. The whole document
    // carries both, and is written at once for the click.
    const intent = this.failing || this.wholeWaiting ? undefined : this.intent;
    const asked = this.intent !== undefined;
    this.intent = undefined;
    if (!intent) this.wholeWaiting = true;
    const delay = !asked && generating ? SESSION_PERSISTENCE_STREAM_DEBOUNCE_MS : 0;
    const generation = ++this.generation;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush(generation, intent);
    }, delay);
  }

  /** Stops pending work, for a workspace change or when saves are not allowed. */
  cancel(): void {
    this.cancelTimers();
    this.generation += 1;
    this.pending = null;
    this.intent = undefined;
    this.failing = false;
    this.wholeWaiting = false;
  }

  private cancelTimers(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.timer = null;
    this.retryTimer = null;
  }

  private async flush(generation: number, intent: SaveIntent | undefined): Promise<void> {
    const state = this.pending;
    if (!state) return;
    // This save writes every change so far; a later one waits again.
    if (!intent) this.wholeWaiting = false;
    try {
      await this.run(state, intent);
      if (generation !== this.generation) return;
      this.pending = null;
      this.failing = false;
      this.onSaved();
    } catch (error) {
      if (generation !== this.generation) return;
      if (!this.failing) this.onFailure(error);
      this.failing = true;
      this.retryTimer = setTimeout(() => {
        this.retryTimer = null;
        if (generation === this.generation) void this.flush(generation, undefined);
      }, SESSION_SAVE_RETRY_MS);
    }
  }
}

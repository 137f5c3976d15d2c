import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentSession } from "../../../../platform/bridge/records";
import {
  deleteSessionAction,
  newSessionAction,
  renameSessionAction,
  selectSessionAction,
  SessionSaveScheduler,
  type SaveIntent,
} from "./actions";
import { createSessionState, type SessionState } from "./model";
import { sessionSearchPreview, searchAgentSessions } from "./search";

const session = (id: string, extra: Partial<AgentSession> = {}): AgentSession => ({
  id,
  title: `T ${id}`,
  createdAt: 1,
  updatedAt: 1,
  messages: [],
  ...extra,
});
const state = (...sessions: AgentSession[]): SessionState => createSessionState("/w", sessions, sessions[0]?.id, 1, [], 1);

describe("session actions", () => {
  it("a new session goes first, becomes active and is saved through the create command", () => {
    const { state: next, intent } = newSessionAction(state(session("a")), 500);
    expect(next.sessions.map((s) => s.title)).toEqual(["New session", "T a"]);
    expect(next.activeSessionId).toBe(next.sessions[0].id);
    expect(next.updatedAt).toBe(500);
    expect(intent).toEqual({ kind: "creating", sessionId: next.sessions[0].id });
    expect(next.sessions[0].id).toMatch(/^session-\d{6}-\d{4}-[0-9a-f]+$/);
  });

  it("selecting another session marks it viewed and clears its unread completion", () => {
    const before = state(session("a"), session("b", { completedNoticeAt: 5, completedNoticeMessageId: "m" }));
    const { state: next, intent } = selectSessionAction(before, "b", 700)!;
    expect(intent).toEqual({ kind: "switching", sessionId: "b", viewedAt: 700 });
    expect(next.sessions[1]).toEqual({ ...session("b"), lastViewedAt: 700 });
    expect(next.activeSessionId).toBe("b");
    expect(selectSessionAction(before, "a", 700)!.intent).toBeUndefined();
    expect(selectSessionAction(before, "zz", 700)).toBeNull();
  });

  it.each([
    ["  Plan  ", "Plan"],
    ["   ", null],
    ["T a", null],
    ["Shown", null],
  ])("renaming to %j", (title, stored) => {
    const result = renameSessionAction(state(session("a")), "a", title, "Shown", 900);
    expect(result?.state.sessions[0].title ?? null).toBe(stored);
    if (result) expect([result.state.sessions[0].updatedAt, result.state.updatedAt]).toEqual([900, 900]);
  });

  it("deleting the active session activates the first; deleting the last leaves a new one", () => {
    const two = { ...state(session("a"), session("b")), activeSessionId: "b" };
    expect(deleteSessionAction(two, "b", 3)!.state.activeSessionId).toBe("a");
    expect(deleteSessionAction(two, "a", 3)!.state.activeSessionId).toBe("b");
    const last = deleteSessionAction(state(session("a")), "a", 3)!.state;
    expect(last.sessions.map((s) => s.title)).toEqual(["New session"]);
    expect(last.activeSessionId).toBe(last.sessions[0].id);
  });
});

describe("save scheduling", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function scheduler(fail: () => boolean = () => false) {
    const saves: [string, SaveIntent | undefined][] = [];
    const failures: unknown[] = [];
    const saved: number[] = [];
    const s = new SessionSaveScheduler().bind(
      async (st, intent) => {
        saves.push([st.sessions[0].title, intent]);
        if (fail()) throw new Error("Unable to replace AI session file: /x");
      },
      (error) => failures.push(error),
      () => saved.push(saves.length),
    );
    return { s, saves, failures, saved };
  }
  const titled = (title: string) => state(session("a", { title }));

  it("saves at once when nothing generates; a newer change replaces a pending one", async () => {
    const { s, saves } = scheduler();
    s.change(titled("one"), false);
    s.change(titled("two"), false);
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toEqual([["two", undefined]]);
  });

  it("while generating, saves wait 1,000 ms and only the latest is written", async () => {
    const { s, saves } = scheduler();
    s.change(titled("one"), true);
    await vi.advanceTimersByTimeAsync(600);
    s.change(titled("two"), true);
    await vi.advanceTimersByTimeAsync(999);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual([["two", undefined]]);
  });

  it("an intent is saved at once even while generating, and only by the next save", async () => {
    const { s, saves } = scheduler();
    s.setIntent({ kind: "creating", sessionId: "a" });
    s.change(titled("one"), true);
    await vi.advanceTimersByTimeAsync(0);
    s.change(titled("two"), false);
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toEqual([
      ["one", { kind: "creating", sessionId: "a" }],
      ["two", undefined],
    ]);
  });

  it("a click while a streamed change waits saves the whole document at once, not only the click", async () => {
    const { s, saves } = scheduler();
    s.change(titled("streamed"), true);
    await vi.advanceTimersByTimeAsync(500);
    s.setIntent({ kind: "switching", sessionId: "a", viewedAt: 1 });
    s.change(titled("clicked"), true);
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toEqual([["clicked", undefined]]);
    // Once that is written, the next click goes through its own command again.
    s.setIntent({ kind: "switching", sessionId: "a", viewedAt: 2 });
    s.change(titled("again"), true);
    await vi.advanceTimersByTimeAsync(0);
    expect(saves.at(-1)).toEqual(["again", { kind: "switching", sessionId: "a", viewedAt: 2 }]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toHaveLength(2);
  });

  it("a failed save is reported once, stays unsaved and is retried after 5 s and on the next change", async () => {
    let failing = true;
    const { s, saves, failures, saved } = scheduler(() => failing);
    s.change(titled("one"), false);
    await vi.advanceTimersByTimeAsync(0);
    expect(failures).toHaveLength(1);
    expect(s.unsaved).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toHaveLength(2);
    expect(failures).toHaveLength(1);
    // The next change carries an intent; after a failure it is written whole.
    s.setIntent({ kind: "creating", sessionId: "a" });
    s.change(titled("two"), false);
    failing = false;
    await vi.advanceTimersByTimeAsync(0);
    expect(saves.at(-1)).toEqual(["two", undefined]);
    expect(s.unsaved).toBe(false);
    expect(saved).toEqual([3]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves).toHaveLength(3);
  });

  it("cancelling drops the pending save and its intent", async () => {
    const { s, saves } = scheduler();
    s.setIntent({ kind: "switching", sessionId: "a", viewedAt: 1 });
    s.change(titled("one"), true);
    s.cancel();
    await vi.advanceTimersByTimeAsync(2000);
    expect(saves).toEqual([]);
  });
});

describe("session search", () => {
  const withMessages = (id: string, contents: string[], extra: Partial<AgentSession> = {}) =>
    session(id, { messages: contents.map((content, i) => ({ id: `${id}-${i}`, role: "user", content, createdAt: i })), ...extra });

  it("an empty query lists all in recent-activity order; a query matches titles and messages", () => {
    const a = withMessages("a", ["alpha"], { updatedAt: 5 });
    const b = withMessages("b", ["beta"], { updatedAt: 9, title: "New session" });
    const title = (s: AgentSession) => (s.title === "New session" ? "新会话" : s.title);
    expect(searchAgentSessions([a, b], " ", title).map((s) => s.id)).toEqual(["b", "a"]);
    expect(searchAgentSessions([a, b], "ALP", title).map((s) => s.id)).toEqual(["a"]);
    expect(searchAgentSessions([a, b], "新会", title).map((s) => s.id)).toEqual(["b"]);
  });

  it.each([
    ["", ["first", `${"x ".repeat(60)}end`], `${"x ".repeat(48)}x...`, []],
    ["", [" a \n\n b "], "a b", []],
    ["needle", ["nothing", `${"p".repeat(40)}Needle${"q".repeat(70)}`], `…${"p".repeat(30)}Needle${"q".repeat(60)}…`, [[31, 37]]],
    ["needle", ["needle at start"], "needle at start", [[0, 6]]],
    ["needle", ["no match here"], "", []],
  ])("preview for %j", (query, contents, text, marks) => {
    expect(sessionSearchPreview(withMessages("s", contents), query)).toEqual({ text, marks });
  });
});

import { describe, expect, it } from "vitest";
import type { AgentMessage, AgentSession, SessionRun } from "../../../../platform/bridge/records";
import {
  createSessionState,
  hiddenRecordCount,
  normalizeAgentSessionRun,
  parseAiWorkspaceSessionsFile,
  serializeAiWorkspaceSessionsFile,
  sortAgentSessionsByRecentActivity,
  titleFromMessage,
} from "./model";
import { inspectWorkspaceSessionRunsFromContents } from "./inspection";
import { AI_SESSIONS_BY_WORKSPACE_KEY, saveAiWorkspaceSessions } from "../../session-store";
import { isValidAgentMessage, isValidAgentSession, isValidRecord, isValidSessionRun } from "./validate";

const NOW = 5_000;
const user = (id: string, extra: Partial<AgentMessage> = {}): AgentMessage => ({
  id,
  role: "user",
  content: `text ${id}`,
  createdAt: 10,
  ...extra,
});
const session = (id: string, messages: unknown[] = [], extra: Record<string, unknown> = {}) =>
  ({ id, title: `T ${id}`, createdAt: 1, updatedAt: 2, messages, ...extra }) as AgentSession;
const event = (id: string, createdAt: number, extra: Record<string, unknown> = {}) => ({
  id,
  type: "tool_start",
  createdAt,
  ...extra,
});
const run = (extra: Partial<SessionRun> = {}): SessionRun => ({
  id: "s:a",
  sessionId: "s",
  messageId: "a",
  turnId: "turn-1",
  createdAt: 1,
  updatedAt: 2,
  events: [],
  ...extra,
});

describe("record validity", () => {
  it.each([
    ["a plain user message", user("u"), true],
    ["responseItems with a thinking item", user("u", { responseItems: [{ id: "r", createdAt: 1, kind: "thinking" }] } as never), false],
    ["a text response item", user("u", { responseItems: [{ id: "r", createdAt: 1, kind: "text", content: "x" }] }), true],
    ["a tool item with an invalid event", user("u", { responseItems: [{ id: "r", createdAt: 1, kind: "tool_events", events: [{ id: "" }] }] } as never), false],
    ["blocker with nextAction null", user("u", { blocker: { reason: "r", nextAction: null } }), true],
    ["blocker without reason", user("u", { blocker: { nextAction: "x" } } as never), false],
    ["unknown status", user("u", { status: "paused" }), false],
    ["createdAt NaN", user("u", { createdAt: Number.NaN }), false],
    ["createdAt Infinity", user("u", { createdAt: Infinity }), false],
    ["inputImageCount 1.5", user("u", { inputImageCount: 1.5 }), false],
    ["inputImageCount 0", user("u", { inputImageCount: 0 }), false],
    ["an optional key of the wrong type", user("u", { model: 7 } as never), false],
    ["an unlisted key", user("u", { patchProposal: { id: "p" }, extra: [1] }), true],
    ["modelResult with only finite numbers", user("u", { toolEvents: [{ id: "t", kind: "result", text: "", createdAt: 1, modelResult: { a: [1, null] } }] }), true],
    ["an empty id", user(""), false],
    ["role system", user("u", { role: "system" } as never), false],
    ["contextTokenStats with a fractional count", user("u", { contextTokenStats: { usedTokens: 1.5, contextTokenLimit: 10, usageRatio: 0.1, shouldAutoCompact: false } }), false],
  ])("message: %s", (_label, message, valid) => {
    expect(isValidAgentMessage(message)).toBe(valid);
  });

  it.each([
    ["ModifiedFile", { path: "a", name: "a", status: "added", unifiedDiff: "", additions: -1, deletions: 0 }, false],
    ["ModifiedFile", { path: "a", name: "a", status: "added", unifiedDiff: "", additions: 0, deletions: 0, restoreEncoding: "utf-16" }, false],
    ["ModifiedFile", { path: "a", name: "a", status: "renamed", unifiedDiff: "", additions: 0, deletions: 0, restoreContents: null, restoreEncoding: null }, true],
    ["ExternalFileAccessApproval", { paths: ["/a"], operation: "readWrite", approvedAt: 1 }, true],
    ["ExternalFileAccessApproval", { paths: [""], operation: "read", approvedAt: 1 }, false],
    ["ExternalFileRequest", { path: "/a", operation: "readWrite", reason: "" }, false],
    ["ExternalFileRequest", { path: "/a", operation: "runCommand", reason: "", command: "ls" }, true],
    ["ContextReference", { id: "file:/a", kind: "file", label: "a", path: "/a", truncated: "no" }, false],
    ["SlashCommand", { id: "i", domain: "internal", name: "n", label: "l", description: "", prompt: "p" }, true],
    ["SlashCommand", { id: "i", domain: "skill", name: "n", label: "l", description: "", prompt: "p" }, false],
    ["AgentRuntimeEvent", { id: "e", type: "thinking_delta", createdAt: 1 }, false],
    ["AgentSubagent", { id: "x", name: "n", prompt: "p", status: "running", createdAt: 1, updatedAt: 1, reasoningEffort: "huge" }, false],
  ] as const)("%s %j is valid: %s", (name, value, valid) => {
    expect(isValidRecord(name, value)).toBe(valid);
  });

  it.each([
    ["with an empty events array", run(), true],
    ["without events", { ...run(), events: undefined }, false],
    ["with an invalid event", run({ events: [{ id: "e", type: "done" } as never] }), false],
    ["with createdAt 1.5 (a time need not be whole)", run({ createdAt: 1.5 }), true],
    ["without turnId", { ...run(), turnId: undefined }, false],
    ["with a blank modified file", run({ modifiedFiles: [""] }), false],
  ])("a run %s", (_label, value, valid) => {
    expect(isValidSessionRun(value)).toBe(valid);
  });

  it("a session is valid only when every message is", () => {
    expect(isValidAgentSession(session("s", [user("a")]))).toBe(true);
    expect(isValidAgentSession(session("s", [user("a"), { id: "b" }]))).toBe(false);
  });
});

describe("loading a document", () => {
  const doc = (body: Record<string, unknown>) =>
    JSON.stringify({ version: 1, workspaceKey: "/w", activeSessionId: "s1", updatedAt: 7, runs: [], ...body });

  it.each([
    ["blank text", "  \n"],
    ["not JSON", "{"],
    ["an array", "[]"],
    ["version 2", doc({ version: 2, sessions: [] })],
    ["another key", doc({ workspaceKey: "/other", sessions: [] })],
    ["a key that only normalises to this one", doc({ workspaceKey: "/w/", sessions: [] })],
  ])("%s is refused", (_label, text) => {
    expect(parseAiWorkspaceSessionsFile("/w", text, NOW)).toBeNull();
  });

  it("an invalid message is hidden in its session and written back verbatim in its place", () => {
    const broken = { id: "u2", role: "user", content: 5, createdAt: 11, mark: "kept" };
    const state = parseAiWorkspaceSessionsFile("/w", doc({ sessions: [session("s1", [user("u1"), broken, user("u3")])] }), NOW)!;
    expect(state.sessions.map((s) => s.id)).toEqual(["s1"]);
    expect(state.sessions[0].messages.map((m) => m.id)).toEqual(["u1", "u3"]);
    expect(hiddenRecordCount(state)).toBe(1);
    const written = JSON.parse(serializeAiWorkspaceSessionsFile(state, NOW));
    expect(written.sessions[0].messages).toEqual([user("u1"), broken, user("u3")]);
    // Read back, the record is still hidden and still kept.
    const again = parseAiWorkspaceSessionsFile("/w", serializeAiWorkspaceSessionsFile(state, NOW), NOW)!;
    expect(JSON.parse(serializeAiWorkspaceSessionsFile(again, NOW)).sessions[0].messages[1]).toEqual(broken);
  });

  it("invalid leading messages and a message after a removed one keep their order", () => {
    const a = { id: "x1" };
    const b = { id: "x2" };
    const state = createSessionState("/w", [session("s1", [a, user("u1"), b])], "s1", 1, [], NOW);
    const edited = { ...state.sessions[0], messages: [user("u0")] };
    const written = JSON.parse(serializeAiWorkspaceSessionsFile({ ...state, sessions: [edited] }, NOW));
    expect(written.sessions[0].messages).toEqual([a, user("u0"), b]);
  });

  it("a session with invalid own fields is kept verbatim and not shown", () => {
    const broken = { id: "s0", title: 3, createdAt: 1, updatedAt: 1, messages: [] };
    const state = createSessionState("/w", [session("s1"), broken, session("s2")], "s0", 1, [], NOW);
    expect(state.sessions.map((s) => s.id)).toEqual(["s1", "s2"]);
    expect(state.activeSessionId).toBe("s1");
    expect(hiddenRecordCount(state)).toBe(1);
    const written = JSON.parse(serializeAiWorkspaceSessionsFile(state, NOW));
    expect(written.sessions).toEqual([session("s1"), broken, session("s2")]);
  });

  it("no valid session gives one new session, active", () => {
    const state = createSessionState("/w", [], "x", "later", [], NOW);
    expect(state.sessions).toHaveLength(1);
    expect(state.sessions[0].title).toBe("New session");
    expect(state.activeSessionId).toBe(state.sessions[0].id);
    expect(state.updatedAt).toBe(NOW);
  });

  it("the document is written with its keys in order, indented, with a final line feed", () => {
    const text = serializeAiWorkspaceSessionsFile(createSessionState("/w", [session("s1")], "s1", 1, [], NOW), NOW);
    expect(Object.keys(JSON.parse(text))).toEqual(["version", "workspaceKey", "activeSessionId", "sessions", "runs", "updatedAt"]);
    expect(text.endsWith("}\n")).toBe(true);
    expect(text.split("\n")[1]).toBe('  "version": 1,');
  });
});

describe("repairs", () => {
  it.each([
    ["streaming", "cancelled", "cancelled", "Generation was interrupted before completion and restored as cancelled."],
    ["queued", "cancelled", "cancelled", "Generation was interrupted before completion and restored as cancelled."],
    ["steering", "failed", "error", "In-flight message was interrupted before completion and restored as failed."],
  ])("a message stored %s comes back %s", (stored, status, type, text) => {
    const message: AgentMessage = {
      id: "a",
      role: "assistant",
      content: "",
      createdAt: 1,
      status: stored,
      runtimeEvents: [event("e1", 9_000) as never],
    };
    const state = createSessionState("/w", [session("s", [message])], "s", 1, [], NOW);
    const repaired = state.sessions[0].messages[0];
    expect(repaired).toMatchObject({ status, runtimePhase: status, runtimeOutcome: status });
    expect(repaired.runtimeEvents?.at(-1)).toEqual({
      id: `a:restored-${status}`,
      type,
      createdAt: 9_000,
      turnId: "a",
      phase: status,
      outcome: status,
      text,
    });
    // Repairing again adds nothing.
    const twice = createSessionState("/w", state.sessions, "s", 1, [], NOW + 1);
    expect(twice.sessions[0].messages[0].runtimeEvents).toHaveLength(2);
  });

  it("running subagents become cancelled", () => {
    const message = {
      ...user("a"),
      role: "assistant" as const,
      subagents: [
        { id: "x", name: "n", prompt: "p", status: "running" as const, createdAt: 1, updatedAt: 1 },
        { id: "y", name: "n", prompt: "p", status: "done" as const, createdAt: 1, updatedAt: 1 },
      ],
    };
    const state = createSessionState("/w", [session("s", [message])], "s", 1, [], NOW);
    expect(state.sessions[0].messages[0].subagents!.map((s) => [s.status, s.updatedAt])).toEqual([
      ["cancelled", NOW],
      ["done", 1],
    ]);
  });

  it("a session takes its model from the latest assistant message when its own is blank", () => {
    const older = { ...user("a1"), role: "assistant" as const, providerId: "p1", modelId: "m1", reasoningEffort: "low" };
    const newer = { ...user("a2"), role: "assistant" as const, providerId: "p2", modelId: "m2", model: "M2", reasoningEffort: "high" };
    const state = createSessionState("/w", [session("s", [older, newer], { providerId: " ", modelId: "own" })], "s", 1, [], NOW);
    expect(state.sessions[0]).toMatchObject({ providerId: "p2", modelId: "own", model: "M2", reasoningEffort: "high" });
  });

  it.each([
    ["status streaming", { status: "streaming", phase: "running_tool" }, { status: "cancelled", phase: "cancelled", outcome: "cancelled" }],
    ["status steering", { status: "steering" }, { status: "failed", phase: "failed", outcome: "failed" }],
    ["a non-terminal phase without outcome", { phase: "calling_model" }, { status: "cancelled", phase: "cancelled", outcome: "cancelled" }],
    ["a non-terminal phase with an outcome", { phase: "calling_model", outcome: "answered" }, { phase: "calling_model", outcome: "answered" }],
    ["done", { status: "done", phase: "synthesizing" }, { status: "done", phase: "completed", outcome: "completed" }],
    ["status sent", { status: "sent" }, { status: "sent" }],
  ])("a run with %s", (_label, stored, expected) => {
    const repaired = normalizeAgentSessionRun(run({ ...stored, events: [event("e", 30) as never] }), NOW);
    expect({ status: repaired.status, phase: repaired.phase, outcome: repaired.outcome }).toEqual({
      status: undefined,
      phase: undefined,
      outcome: undefined,
      ...expected,
    });
    const status = (expected as { status?: string }).status;
    const restored = status === "cancelled" || status === "failed";
    expect(repaired.events).toHaveLength(restored ? 2 : 1);
    expect(repaired.updatedAt).toBe(restored ? NOW : 30);
  });

  it("repaired runs stay in memory; the document carries runs derived from the messages", () => {
    const message: AgentMessage = {
      id: "a",
      role: "assistant",
      content: "",
      createdAt: 1,
      status: "done",
      runtimePhase: "completed",
      model: "m",
      modifiedFiles: [
        { path: "/w/x", name: "x", status: "added", unifiedDiff: "", additions: 1, deletions: 0 },
        { path: " ", name: "y", status: "added", unifiedDiff: "", additions: 0, deletions: 0 },
      ],
      runtimeEvents: [event("e1", 20, { turnId: "t" }) as never, event("e2", 40, { outcome: "answered" }) as never],
    };
    const stored = run({ id: "old", sessionId: "s", status: "streaming" });
    const state = createSessionState("/w", [session("s", [message])], "s", 1, [stored], NOW);
    expect(state.runs.map((r) => [r.id, r.status])).toEqual([["old", "cancelled"]]);
    const written = JSON.parse(serializeAiWorkspaceSessionsFile(state, NOW));
    expect(written.runs).toEqual([
      {
        id: "s:a",
        sessionId: "s",
        messageId: "a",
        turnId: "t",
        createdAt: 20,
        updatedAt: 40,
        events: message.runtimeEvents,
        status: "done",
        phase: "completed",
        outcome: "answered",
        model: "m",
        modifiedFiles: ["/w/x"],
      },
    ]);
  });
});

describe("a save during a run", () => {
  // The page writes the answer while it streams; a program killed then leaves
  // exactly this document, and the next load must still see the run cut off.
  const live: AgentMessage = {
    id: "a",
    role: "assistant",
    content: "Working",
    createdAt: 1,
    status: "streaming",
    runtimePhase: "calling_model",
    subagents: [{ id: "x", name: "n", prompt: "p", status: "running", createdAt: 1, updatedAt: 1 }],
    runtimeEvents: [event("e1", 20, { type: "tool_result", toolOk: true, phase: "waiting_for_tool" }) as never],
  };
  const state = createSessionState("/w", [session("s", [user("u"), live])], "s", 1, [], NOW, [], false);

  it.each([
    ["the document", (now: number) => serializeAiWorkspaceSessionsFile(state, now)],
    [
      "the local store",
      (now: number) => {
        saveAiWorkspaceSessions("/w", state, now);
        const stored = JSON.parse(localStorage.getItem(AI_SESSIONS_BY_WORKSPACE_KEY)!).workspaces["/w"];
        return JSON.stringify({ version: 1, workspaceKey: "/w", ...stored });
      },
    ],
  ])("%s keeps the answer and its run in flight", (_label, write) => {
    localStorage.clear();
    const written = JSON.parse(write(NOW));
    const message = written.sessions[0].messages[1];
    expect(message).toMatchObject({ status: "streaming", runtimePhase: "calling_model", subagents: [{ status: "running" }] });
    expect(message.runtimeEvents).toHaveLength(1);
    expect(written.runs).toHaveLength(1);
    expect(written.runs[0]).toMatchObject({ status: "streaming", phase: "calling_model", events: live.runtimeEvents });
    expect(written.runs[0].outcome).toBeUndefined();
  });

  it("the next load finds the run interrupted and repairs the answer in memory", () => {
    const text = serializeAiWorkspaceSessionsFile(state, NOW);
    const inspection = inspectWorkspaceSessionRunsFromContents("/f", text)!;
    expect(inspection.activeRun).toMatchObject({ id: "s:a", messageId: "a", classification: "interrupted", eventCount: 1 });
    const loaded = parseAiWorkspaceSessionsFile("/w", text, NOW + 1)!;
    expect(loaded.sessions[0].messages[1]).toMatchObject({ status: "cancelled", runtimeOutcome: "cancelled" });
    expect(loaded.runs[0]).toMatchObject({ status: "cancelled", outcome: "cancelled" });
    // The repaired state written back carries the ended run.
    const again = JSON.parse(serializeAiWorkspaceSessionsFile(loaded, NOW + 2));
    expect(again.runs[0]).toMatchObject({ status: "cancelled", phase: "cancelled", outcome: "cancelled" });
    expect(inspectWorkspaceSessionRunsFromContents("/f", JSON.stringify(again))!.activeRun).toBeNull();
  });
});

describe("titles and order", () => {
  it.each([
    ["  hello \n  world ", "hello world"],
    ["   ", "New session"],
    ["x".repeat(42), "x".repeat(42)],
    ["x".repeat(50), `${"x".repeat(39)}...`],
    [`${"x".repeat(38)} ${"y".repeat(10)}`, `${"x".repeat(38)}...`],
    ["😀".repeat(43), `${"😀".repeat(39)}...`],
  ])("title of %j", (text, title) => {
    expect(titleFromMessage(text)).toBe(title);
  });

  it("recent activity first, then later creation, then stored order", () => {
    const a = session("a", [], { lastViewedAt: 100, updatedAt: 50, createdAt: 10 });
    const b = session("b", [], { updatedAt: 100, createdAt: 20 });
    const c = session("c", [], { updatedAt: 5, createdAt: 5 });
    const d = session("d", [], { updatedAt: 5, createdAt: 5 });
    const e = session("e", [], { updatedAt: Number.NaN, createdAt: 7 });
    expect(sortAgentSessionsByRecentActivity([c, a, d, e, b]).map((s) => s.id)).toEqual(["b", "a", "e", "c", "d"]);
  });
});

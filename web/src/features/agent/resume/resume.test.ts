import { describe, expect, it } from "vitest";
import type { AgentMessage, AgentRuntimeEvent, SessionRun, SessionRunSummary } from "../../../platform/bridge/records";
import {
  appendInterruptedRunResumeContext,
  findRetryUserMessageIndexBeforeMessage,
  formatInterruptedRunResumeContext,
  interruptedRunRecoveryNotice,
  interruptedRunResumeCheckpoint,
  interruptedRunResumeContext,
  runtimeRecoveryEventFromRuntimeEvent,
  type ResumeState,
} from "./resume";
import { planInterruptedRunRetry } from "./retry";

const event = (id: string, type: string, createdAt: number, extra: Partial<AgentRuntimeEvent> = {}): AgentRuntimeEvent => ({
  id,
  type,
  createdAt,
  ...extra,
});

function summary(extra: Partial<SessionRunSummary> = {}): SessionRunSummary {
  return {
    id: "run-1",
    sessionId: "s1",
    messageId: "a1",
    turnId: "",
    createdAt: 1,
    updatedAt: 2,
    status: "streaming",
    phase: "running_tool",
    classification: "interrupted",
    recoverable: true,
    eventCount: 0,
    modifiedFiles: [],
    ...extra,
  };
}

function run(events: AgentRuntimeEvent[], extra: Partial<SessionRun> = {}): SessionRun {
  return { id: "run-1", sessionId: "s1", messageId: "a1", turnId: "turn-7", createdAt: 1, updatedAt: 2, events, ...extra };
}

function state(runs: SessionRun[], active: SessionRunSummary | null): ResumeState {
  return { runs, runInspection: { path: "p", runs: active ? [active] : [], latestRun: active, activeRun: active, hasInterruptedRun: active !== null } };
}

const user = (id: string, content: string): AgentMessage => ({ id, role: "user", content, createdAt: 1 });
const assistant = (id: string, extra: Partial<AgentMessage> = {}): AgentMessage => ({ id, role: "assistant", content: "", createdAt: 2, ...extra });

describe("interruptedRunRecoveryNotice", () => {
  const loaded = state([], summary({ eventCount: 4, modifiedFiles: ["a.ts", "b.ts", "c.ts"] }));
  it.each([
    ["the active session's interrupted run", "s1", { id: "run-1", messageId: "a1", eventCount: 4, modifiedFiles: ["a.ts", "b.ts", "c.ts"], modifiedFileCount: 3 }],
    ["another session's run", "s2", null],
  ])("%s", (_name, active, expected) => {
    expect(interruptedRunRecoveryNotice(loaded, active)).toEqual(expected);
  });
  it("ignores a run that is not interrupted", () => {
    expect(interruptedRunRecoveryNotice(state([], summary({ classification: "completed" })), "s1")).toBeNull();
    expect(interruptedRunRecoveryNotice({ runs: [] }, "s1")).toBeNull();
  });
});

describe("runtimeRecoveryEventFromRuntimeEvent", () => {
  it.each([
    ["a successful tool result", event("e1", "tool_result", 5, { toolName: "read_file", toolCallId: "c1", toolActionKey: "k", toolOk: true, text: " read \n\n 3  lines " }),
      { id: "e1", type: "tool_result", createdAt: 5, toolName: "read_file", toolCallId: "c1", actionKey: "k", ok: true, text: "read 3 lines" }],
    ["a search result without a flag", event("e2", "web_search.result", 6), { id: "e2", type: "web_search.result", createdAt: 6, ok: true }],
    ["an error's text from `error`", event("e3", "error", 7, { error: "boom", toolName: "" }), { id: "e3", type: "error", createdAt: 7, ok: false, text: "boom" }],
    ["a plain event", event("e4", "text_delta", 8, { text: "   " }), { id: "e4", type: "text_delta", createdAt: 8 }],
  ])("%s", (_name, input, expected) => {
    expect(runtimeRecoveryEventFromRuntimeEvent(input)).toEqual(expected);
  });
  it("cuts a 300-character text to 257 code points and an ellipsis", () => {
    const text = "é".repeat(300);
    expect(runtimeRecoveryEventFromRuntimeEvent(event("e", "tool_result", 1, { text })).text).toBe(`${"é".repeat(257)}...`);
    expect(runtimeRecoveryEventFromRuntimeEvent(event("e", "tool_result", 1, { text: "😀".repeat(260) })).text).toBe("😀".repeat(260));
  });
});

describe("interrupted run checkpoint and resume text", () => {
  it("builds the goldens of a run with tool work and modified files", () => {
    const files = Array.from({ length: 14 }, (_, i) => `src/f${i + 1}.ts`);
    const runEvents = [
      event("e1", "tool_result", 10, { toolName: "write_file", toolOk: true, text: "x".repeat(300), modifiedFiles: files.slice(0, 8) }),
      event("e2", "tool_result", 30, { toolName: "run_command", toolOk: false, error: "exit 1" }),
    ];
    const messageEvents = [
      event("e1", "tool_result", 10, { toolName: "write_file", toolOk: true }),
      event("e0", "meta", 10),
      event("e3", "web_search.result", 20, { text: "found" }),
    ];
    const session = {
      id: "s1",
      messages: [
        user("u1", "do it"),
        assistant("a1", { runtimeEvents: messageEvents, modifiedFiles: files.slice(6).map((path) => ({ path, name: path, status: "modified" })) }),
      ],
    };
    const loaded = state([run(runEvents, { modifiedFiles: [" src/f1.ts ", ""] })], summary({ eventCount: 2, modifiedFiles: ["src/f1.ts"] }));
    const { checkpoint, text } = interruptedRunResumeContext(loaded, session, "a1");
    expect(checkpoint).toEqual({
      previousMessageId: "a1",
      previousTurnId: "turn-7",
      phase: "running_tool",
      eventCount: 4,
      completedToolResults: 2,
      failedToolResults: 1,
      modifiedFiles: files,
      lastSafeEvent: { id: "e3", type: "web_search.result", createdAt: 20, ok: true, text: "found" },
      recentEvents: [
        { id: "e1", type: "tool_result", createdAt: 10, toolName: "write_file", ok: true, text: `${"x".repeat(257)}...` },
        { id: "e3", type: "web_search.result", createdAt: 20, ok: true, text: "found" },
        { id: "e2", type: "tool_result", createdAt: 30, toolName: "run_command", ok: false, text: "exit 1" },
      ],
    });
    expect(Object.keys(checkpoint)).toEqual([
      "previousMessageId", "previousTurnId", "phase", "eventCount", "completedToolResults", "failedToolResults", "modifiedFiles", "lastSafeEvent", "recentEvents",
    ]);
    expect(text).toBe(
      [
        "[Brackwen interrupted run recovery context]",
        "- Previous assistant turn: a1",
        "- The previous assistant turn was interrupted before completion. Continue the same user request from the last recorded safe state.",
        "- Do not repeat completed workspace tool actions unless the current files need verification.",
        "- Last recorded phase before interruption: running_tool",
        "- Runtime events recorded before interruption: 4",
        "- Resume checkpoint: after web_search.result (e3).",
        "- Tool results before interruption: 2 completed, 1 failed.",
        "- Files already modified before interruption:",
        ...files.slice(0, 12).map((path) => `  - ${path}`),
        "  - ... 2 more files omitted.",
        "- Last recorded tool/runtime results:",
        `  - tool_result write_file (ok): ${"x".repeat(257)}...`,
        "  - web_search.result (ok): found",
        "  - tool_result run_command (failed): exit 1",
      ].join("\n"),
    );
  });

  it("says so when no safe event was recorded", () => {
    const session = { id: "s1", messages: [user("u1", "hi"), assistant("a1", { runtimePhase: "calling_model" })] };
    const { checkpoint, text } = interruptedRunResumeContext({ runs: [] }, session, "a1");
    expect(checkpoint).toEqual({
      previousMessageId: "a1",
      phase: "calling_model",
      eventCount: 0,
      completedToolResults: 0,
      failedToolResults: 0,
      modifiedFiles: [],
      recentEvents: [],
    });
    expect(text.split("\n").slice(4)).toEqual([
      "- Last recorded phase before interruption: calling_model",
      "- Resume checkpoint: no completed safe tool/result event was recorded; verify current workspace state before continuing.",
    ]);
  });

  it("takes the turn id from the first event that has one and keeps at most 8 recent events", () => {
    const events = Array.from({ length: 10 }, (_, i) => event(`e${i}`, "tool_result", i, { toolOk: true, turnId: i > 2 ? "turn-ev" : undefined }));
    const checkpoint = interruptedRunResumeCheckpoint({ runs: [] }, { id: "s1", messages: [assistant("a1", { runtimeEvents: events })] }, "a1");
    expect(checkpoint.previousTurnId).toBe("turn-ev");
    expect(checkpoint.recentEvents.map((item) => item.id)).toEqual(["e2", "e3", "e4", "e5", "e6", "e7", "e8", "e9"]);
    expect(formatInterruptedRunResumeContext({ ...checkpoint, previousMessageId: "" }, "a9")).toContain("- Previous assistant turn: a9\n");
  });
});

describe("appendInterruptedRunResumeContext", () => {
  it.each([
    ["a text", "hello  \n", " ctx \n", "hello\n\nctx"],
    ["an empty text with a slash prompt", "Summarise the workspace", "ctx", "Summarise the workspace\n\nctx"],
    ["an empty message", "  ", "ctx", "ctx"],
    ["an empty resume text", "hello ", "  ", "hello "],
  ])("%s", (_name, message, resume, expected) => {
    expect(appendInterruptedRunResumeContext(message, resume)).toBe(expected);
  });
});

describe("findRetryUserMessageIndexBeforeMessage", () => {
  const messages = [user("u1", "a"), assistant("a1"), user("u2", "b"), assistant("a2")];
  it.each([
    ["a2", 2],
    ["a1", 0],
    ["u1", -1],
    ["gone", -1],
  ])("%s", (id, expected) => {
    expect(findRetryUserMessageIndexBeforeMessage(messages, id)).toBe(expected);
  });
});

describe("planInterruptedRunRetry", () => {
  const slash = { id: "c", domain: "internal", name: "init", label: "init", description: "", prompt: "Describe the workspace", allowEmptyMessage: true };
  const base = (messages: AgentMessage[]) => ({
    workspaceKey: "w",
    activeSessionId: "s1",
    sessions: [{ id: "s1", title: "T", createdAt: 1, updatedAt: 1, messages }],
    runs: [],
    updatedAt: 1,
    hiddenSessions: [],
  });

  it("drops the interrupted answer and resends the user message with the checkpoint", () => {
    const state = base([user("u0", "first"), assistant("a0"), { ...user("u1", ""), slashCommands: [slash] } as AgentMessage, assistant("a1")]);
    const plan = planInterruptedRunRetry(state, "a1", false, 99);
    expect(plan?.state.sessions[0].messages.map((message) => message.id)).toEqual(["u0", "a0", "u1"]);
    expect(plan?.state.sessions[0].updatedAt).toBe(99);
    expect(plan?.send).toMatchObject({ text: "", rememberHistory: false, clearComposer: false, options: { historyBeforeMessageId: "u1", slashCommands: [slash] } });
    expect(plan?.send.options?.interruptedRunResumeContext).toMatch(/^\[Brackwen interrupted run recovery context\]\n- Previous assistant turn: a1\n/);
    expect(plan?.send.options?.runtimeRecovery).toMatchObject({ previousMessageId: "a1", eventCount: 0 });
    // The second press finds the interrupted answer gone and does nothing.
    expect(planInterruptedRunRetry(plan!.state, "a1", false, 100)).toBeNull();
  });

  it.each([
    ["while the session runs", [user("u1", "x"), assistant("a1")], true],
    ["without a user message before it", [assistant("a1")], false],
    ["with an empty request", [user("u1", " "), assistant("a1")], false],
  ])("does nothing %s", (_name, messages, generating) => {
    expect(planInterruptedRunRetry(base(messages), "a1", generating, 5)).toBeNull();
  });
});

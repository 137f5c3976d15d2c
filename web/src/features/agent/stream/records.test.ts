import { describe, expect, it } from "vitest";
import type { AgentMessage, AgentModifiedFile, AgentSession, AiStreamEvent } from "../../../platform/bridge/records";
import { foldStreamEventIntoMessage, foldStreamEventIntoSession } from "./fold";
import {
  agentRuntimeEventFromStreamEvent,
  agentToolEventFromStreamEvent,
  appendCreatedFile,
  appendErrorText,
  appendModifiedFiles,
  normalizeModifiedFile,
  runtimeEventIdPrefix,
} from "./records";

const context = {
  now: 5000,
  localizeError: (text: string) => `[${text}]`,
  generationFailedText: "Generation failed",
};

const assistant = (extra: Partial<AgentMessage> = {}): AgentMessage => ({
  id: "assistant-1",
  role: "assistant",
  content: "",
  createdAt: 1000,
  status: "streaming",
  ...extra,
});

const fold = (events: AiStreamEvent[], start: AgentMessage = assistant()) =>
  events.reduce((message, event) => foldStreamEventIntoMessage(message, event, context), start);

const file = (path: string, extra: Record<string, unknown> = {}) => ({
  path,
  name: path.split("/").pop(),
  status: "modified",
  unifiedDiff: `diff ${path}`,
  additions: 1,
  deletions: 0,
  restoreContents: "old",
  restoreEncoding: "utf-8",
  ...extra,
});

describe("appendErrorText", () => {
  it.each([
    ["", "boom", "boom"],
    ["partial answer  \n", " boom ", "partial answer\n\nboom"],
    ["   ", "boom", "boom"],
    ["kept", "   ", "kept"],
  ])("%j + %j", (text, error, expected) => {
    expect(appendErrorText(text, error)).toBe(expected);
  });
});

describe("modified and created files", () => {
  it.each<[string, unknown[][], string[], string[]]>([
    ["case differs: two files", [[file("A.txt")], [file("a.txt")]], ["A.txt", "a.txt"], ["diff A.txt", "diff a.txt"]],
    [
      "same path twice: later data, first place",
      [[file("src/a.ts"), file("src/b.ts")], [file("src/a.ts", { unifiedDiff: "later" })]],
      ["src/a.ts", "src/b.ts"],
      ["later", "diff src/b.ts"],
    ],
    ["backslash kept apart from slash", [[file("dir\\x.txt")], [file("dir/x.txt")]], ["dir\\x.txt", "dir/x.txt"], ["diff dir\\x.txt", "diff dir/x.txt"]],
    ["blank and pathless entries dropped", [[{ path: "  " }, { name: "n" }, 7, file("ok.txt")]], ["ok.txt"], ["diff ok.txt"]],
  ])("%s", (_name, batches, paths, diffs) => {
    const merged = batches.reduce<AgentModifiedFile[]>((list, batch) => appendModifiedFiles(list, batch), []);
    expect(merged.map((f) => f.path)).toEqual(paths);
    expect(merged.map((f) => f.unifiedDiff)).toEqual(diffs);
  });

  it("normalises counts, names and keeps snapshot keys only when present", () => {
    expect(normalizeModifiedFile({ path: " dir/new.txt ", status: "weird", additions: -2, deletions: Infinity, restoreContents: null })).toEqual({
      path: "dir/new.txt",
      name: "new.txt",
      status: "modified",
      unifiedDiff: "",
      additions: 0,
      deletions: 0,
      restoreContents: null,
    });
    const withDigest = normalizeModifiedFile(file("a", { afterSha256: null, truncated: true, external: false }))!;
    expect(withDigest.afterSha256).toBeNull();
    expect(withDigest.truncated).toBe(true);
    expect("external" in withDigest).toBe(false);
  });

  it.each([
    ["first of one path is kept", [{ path: "a.txt", name: "first" }, { path: "a.txt", name: "second" }], ["a.txt:first"]],
    ["case kept apart", [{ path: "A.txt" }, { path: "a.txt" }], ["A.txt:A.txt", "a.txt:a.txt"]],
    ["blank ignored", [{ path: " " }, null], []],
  ])("created files: %s", (_name, files, expected) => {
    const list = files.reduce<{ path: string; name: string }[]>((acc, f) => appendCreatedFile(acc, f), []);
    expect(list.map((f) => `${f.path}:${f.name}`)).toEqual(expected);
  });
});

describe("tool events", () => {
  it.each<[string, AiStreamEvent, Record<string, unknown> | null]>([
    ["blank text gives none", { type: "tool_start", text: "   ", toolName: "read_file" }, null],
    [
      "start with its own fields",
      { type: "tool_start", text: " Workspace tool: read_file a.ts ", toolName: "read_file", toolCallId: "call-1", toolActionKey: "[]" },
      { kind: "start", text: "Workspace tool: read_file a.ts", toolName: "read_file", toolCallId: "call-1", toolPhase: "start", toolActionKey: "[]" },
    ],
    [
      "result falls back to the result's name and ok",
      { type: "tool_result", text: "done", toolResult: { name: "write_file", ok: false, modelResult: { path: "x" } } },
      { kind: "result", toolName: "write_file", toolPhase: "result", ok: false, modelResult: { path: "x" } },
    ],
    [
      "name and call id parsed from the text",
      { type: "tool_result", text: "Workspace tool: list_workspace . (call-9)" },
      { toolName: "list_workspace", toolCallId: "call-9", externalFileRequest: null, modelResult: null },
    ],
    [
      "approval request kept",
      { type: "tool_result", text: "needs approval", toolResult: { name: "write_file", ok: false, externalFileRequest: { path: "/etc/x", operation: "write" } } },
      { externalFileRequest: { path: "/etc/x", operation: "write" } },
    ],
    ["web search failed defaults ok false", { type: "web_search.failed", text: "offline" }, { kind: "web_search", eventType: "web_search.failed", toolName: "web_search", ok: false }],
    ["web search result defaults ok true", { type: "web_search.result", text: "3 results", toolOk: null }, { kind: "web_search", ok: true }],
  ])("%s", (_name, event, expected) => {
    const tool = agentToolEventFromStreamEvent(event, 7);
    if (expected === null) expect(tool).toBeNull();
    else expect(tool).toMatchObject(expected);
  });
});

describe("runtime events", () => {
  it("records the fields that are present, text falling back to the error", () => {
    const record = agentRuntimeEventFromStreamEvent(
      {
        type: "error",
        turnId: "assistant-1",
        phase: "cancelled",
        outcome: "cancelled",
        text: "  ",
        error: "AI generation cancelled",
        toolResult: { name: "write_file" },
        modifiedFiles: [file("a.txt"), file(" "), { path: "b.txt" }] as never,
      },
      9,
    );
    expect(record).toMatchObject({
      type: "error",
      createdAt: 9,
      turnId: "assistant-1",
      phase: "cancelled",
      outcome: "cancelled",
      text: "AI generation cancelled",
      error: "AI generation cancelled",
      toolName: "write_file",
      modifiedFiles: ["a.txt", "b.txt"],
    });
    expect(record.id.startsWith("runtime-error-9-")).toBe(true);
    expect("model" in record).toBe(false);
  });

  it.each([
    ["web_search.started", "runtime-web-search-started"],
    ["Tool Result", "runtime-tool-result"],
  ])("id prefix of %s", (type, prefix) => {
    expect(runtimeEventIdPrefix(type)).toBe(prefix);
  });
});

describe("the record rows of the fold", () => {
  it("folds a whole run: meta, deltas, tools, created files, patch and done", () => {
    const patch = { id: "p1", sessionId: "s", messageId: "assistant-1", path: "a.txt", rangeStart: 0, rangeEnd: 1, expectedText: "a", replacementText: "b", diff: "-a\n+b" };
    const message = fold([
      { type: "meta", phase: "starting", status: "streaming", model: "mock-model", reasoningEffort: "high", contextSummary: "ctx", inputImageCount: 2 },
      { type: "delta", phase: "calling_model", text: "Hel" },
      { type: "delta", phase: "calling_model", text: "lo" },
      { type: "thinking_delta", text: "hmm" },
      { type: "tool_start", phase: "running_tool", text: "Workspace tool: write_file a.txt", toolName: "write_file" },
      { type: "tool_result", text: "Wrote a.txt", toolResult: { name: "write_file", ok: true, createdFile: { path: "a.txt", name: "a.txt" } } },
      { type: "patch", phase: "synthesizing", patch },
      { type: "done", phase: "completed", outcome: "completed", modifiedFiles: [file("a.txt")] },
    ]);
    expect(message).toMatchObject({
      content: "Hello",
      status: "done",
      model: "mock-model",
      reasoningEffort: "high",
      contextSummary: "ctx",
      inputImageCount: 2,
      runtimePhase: "completed",
      runtimeOutcome: "completed",
      createdFiles: [{ path: "a.txt", name: "a.txt" }],
      patchProposal: patch,
      patchStatus: "pending",
    });
    expect(message.toolEvents?.map((e) => e.kind)).toEqual(["start", "result"]);
    expect(message.modifiedFiles?.map((f) => f.path)).toEqual(["a.txt"]);
    // One runtime event per non-text event.
    expect(message.runtimeEvents?.map((e) => e.type)).toEqual(["meta", "tool_start", "tool_result", "patch", "done"]);
  });

  it.each<[string, AiStreamEvent[], Partial<AgentMessage>]>([
    ["error with its text localised", [{ type: "delta", text: "Partial" }, { type: "error", error: "Boom" }], { content: "Partial\n\n[Boom]", status: "error" }],
    ["error without text", [{ type: "error", error: "  " }], { content: "Generation failed", status: "error" }],
    ["meta without a positive whole image count", [{ type: "meta", inputImageCount: 1.5 }], { status: "streaming" }],
    ["blocked error keeps its blocker", [{ type: "error", phase: "blocked", outcome: "blocked", blocker: { reason: "stuck", nextAction: "retry" }, error: "stuck" }], { runtimePhase: "blocked", blocker: { reason: "stuck", nextAction: "retry" } }],
    ["unknown type only records the runtime event", [{ type: "custom.thing", phase: "running_tool" }], { status: "streaming", runtimePhase: "running_tool", content: "" }],
  ])("%s", (_name, events, expected) => {
    const message = fold(events);
    expect(message).toMatchObject(expected);
    expect("inputImageCount" in message).toBe(false);
  });

  it("merges the files of a terminal error event, as of done", () => {
    const message = fold([
      { type: "done", modifiedFiles: [file("A.txt")] },
      { type: "error", error: "AI generation cancelled", modifiedFiles: [file("a.txt"), file("A.txt", { unifiedDiff: "newer" })] },
    ]);
    expect(message.modifiedFiles?.map((f) => [f.path, f.unifiedDiff])).toEqual([
      ["A.txt", "newer"],
      ["a.txt", "diff a.txt"],
    ]);
  });

  it("a patch event without a patch changes nothing but the runtime record", () => {
    const message = fold([{ type: "patch", patch: null }]);
    expect("patchProposal" in message).toBe(false);
    expect(message.runtimeEvents).toHaveLength(1);
  });
});

describe("the answer structure after the record rows", () => {
  it("builds thinking, answer text and one tool group that holds the tool row's own events", () => {
    const message = fold([
      { type: "thinking_delta", text: "plan" },
      { type: "delta", text: "Let me look." },
      { type: "tool_start", text: "Workspace tool: read_file a.txt", toolName: "read_file" },
      { type: "tool_result", text: "  " },
      { type: "tool_result", text: "Read a.txt", toolResult: { name: "read_file", ok: true } },
      { type: "delta", text: "Done." },
    ]);
    const items = message.responseItems ?? [];
    expect(items.map((item) => (item.kind === "text" ? item.content : item.events.map((e) => e.id)))).toEqual([
      "<think>plan</think>",
      "Let me look.",
      // The blank tool result made no tool event, so it adds none to the group either.
      message.toolEvents?.map((e) => e.id),
      "Done.",
    ]);
    expect(message.toolEvents).toHaveLength(2);
  });

  it.each<[string, AiStreamEvent[], string]>([
    ["a localised error after answer text", [{ type: "delta", text: "Partial" }, { type: "error", error: "Boom" }], "Partial\n\n[Boom]"],
    ["the generic failure alone", [{ type: "error", error: " " }], "Generation failed"],
  ])("appends %s as the content does", (_name, events, expected) => {
    const message = fold(events);
    expect(message.content).toBe(expected);
    expect(message.responseItems?.map((item) => (item.kind === "text" ? item.content : ""))).toEqual([expected]);
  });

  it.each<[string, number | undefined, Record<string, number> | undefined]>([
    ["measures from the generation's start to now", 3000, { durationMs: 2000 }],
    ["sets no metrics without a start", undefined, undefined],
  ])("done %s", (_name, started, expected) => {
    const events: AiStreamEvent[] = [{ type: "delta", text: "Hello there" }, { type: "done" }];
    const message = events.reduce(
      (current, event) => foldStreamEventIntoMessage(current, event, { ...context, generationStartedAt: started }),
      assistant(),
    );
    if (expected) expect(message.responseMetrics).toMatchObject(expected);
    else expect(message.responseMetrics).toBeUndefined();
  });
});

describe("the session fold", () => {
  const session = (): AgentSession => ({
    id: "s",
    title: "t",
    createdAt: 1,
    updatedAt: 1,
    messages: [
      { id: "user-1", role: "user", content: "hi", createdAt: 1 },
      assistant(),
    ],
  });

  it("puts a meta event's actual token statistics and summary on the user message and the session", () => {
    const next = foldStreamEventIntoSession(
      session(),
      { type: "meta", inputTokenStats: { usedTokens: 1000 }, contextSummary: "summary" },
      { assistantId: "assistant-1", userMessageId: "user-1", contextTokenLimit: 10000 },
      context,
    );
    expect(next.contextTokenStats).toEqual({ usedTokens: 1000, contextTokenLimit: 10000, usageRatio: 0.1, shouldAutoCompact: false });
    expect(next.messages[0]).toMatchObject({ contextSummary: "summary", contextTokenStats: { usedTokens: 1000 } });
    expect(next.messages[1].contextSummary).toBe("summary");
  });

  it("leaves a session without the assistant message as it was", () => {
    const before = session();
    expect(foldStreamEventIntoSession(before, { type: "delta", text: "x" }, { assistantId: "other", contextTokenLimit: 1 }, context)).toBe(before);
  });
});

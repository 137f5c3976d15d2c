import { describe, expect, it } from "vitest";
import type { AgentMessage, AgentResponseItem, AgentToolEvent } from "../../../platform/bridge/records";
import { assistantFinalAnswerText, splitCompletedAssistantResponseItems } from "../model/text/protocol";
import {
  appendAssistantResponseErrorText,
  appendAssistantResponseText,
  appendAssistantResponseThinkingText,
  appendSubagentEvent,
  applyAnswerStructureEvent,
  calculateAssistantResponseMetrics,
  isThinkingOnlyText,
  showsTokensPerSecond,
  type AnswerStreamEvent,
} from "./structure";

const NOW = 1_700_000_000_000;

function assistant(fields: Partial<AgentMessage> = {}): AgentMessage {
  return { id: "assistant-1", role: "assistant", content: "", createdAt: NOW, status: "streaming", ...fields };
}

function toolEvent(id: string, toolName = "read_file"): AgentToolEvent {
  return { id, kind: "start", text: `Workspace tool: ${toolName} a.ts`, createdAt: NOW, toolName };
}

/** Folds events the way the stream fold does: `content` first, then the structure. */
function fold(events: (AnswerStreamEvent & { tool?: AgentToolEvent; errorText?: string })[], start = assistant()): AgentMessage {
  return events.reduce((message, event, index) => {
    const content = event.type === "delta" ? message.content + (event.text ?? "") : message.content;
    return applyAnswerStructureEvent({ ...message, content }, event, {
      now: NOW + index,
      toolEvent: event.tool ?? null,
      errorText: event.errorText ?? null,
      generationStartedAt: NOW - 2000,
    });
  }, start);
}

const shape = (items: AgentResponseItem[] | undefined) =>
  (items ?? []).map((item) => (item.kind === "text" ? [item.kind, item.content] : [item.kind, item.events.map((event) => event.id)]));

describe("response items", () => {
  it.each([
    ["two deltas make one text item", [{ type: "delta", text: "Hel" }, { type: "delta", text: "lo" }], [["text", "Hello"]]],
    [
      "a thinking delta between them makes three items",
      [
        { type: "delta", text: "Hel" },
        { type: "thinking_delta", text: "hmm" },
        { type: "delta", text: "lo" },
      ],
      [
        ["text", "Hel"],
        ["text", "<think>hmm</think>"],
        ["text", "lo"],
      ],
    ],
    [
      "thinking deltas go before the closing tag of the thinking item",
      [
        { type: "thinking_delta", text: "a" },
        { type: "thinking_delta", text: "b" },
      ],
      [["text", "<think>ab</think>"]],
    ],
    ["an empty delta changes nothing", [{ type: "delta", text: "" }], []],
    ["an empty thinking delta changes nothing", [{ type: "thinking_delta", text: "" }], []],
    [
      "tool events join the group at the end and text starts a new item after it",
      [
        { type: "delta", text: "Look" },
        { type: "tool_start", tool: toolEvent("t1") },
        { type: "tool_result", tool: toolEvent("t2") },
        { type: "delta", text: "Done" },
        { type: "tool_start", tool: toolEvent("t3") },
      ],
      [
        ["text", "Look"],
        ["tool_events", ["t1", "t2"]],
        ["text", "Done"],
        ["tool_events", ["t3"]],
      ],
    ],
    ["a tool event with a blank text made no tool event and adds nothing", [{ type: "tool_start", text: "  " }], []],
    [
      "an error follows a blank line after non-blank text",
      [
        { type: "delta", text: "Partial" },
        { type: "error", errorText: "Generation failed" },
      ],
      [["text", "Partial\n\nGeneration failed"]],
    ],
    ["an error alone starts a text item", [{ type: "error", errorText: "Generation failed" }], [["text", "Generation failed"]]],
    [
      "an error after thinking starts a new item without a blank line",
      [
        { type: "thinking_delta", text: "x" },
        { type: "error", errorText: "Boom" },
      ],
      [
        ["text", "<think>x</think>"],
        ["text", "Boom"],
      ],
    ],
    ["other events change no item", [{ type: "meta" }, { type: "patch" }, { type: "turn_phase" }], []],
  ] as const)("%s", (_name, events, expected) => {
    expect(shape(fold(events as never).responseItems)).toEqual(expected);
  });

  it("names items by kind", () => {
    const message = fold([
      { type: "delta", text: "a" },
      { type: "thinking_delta", text: "b" },
      { type: "tool_start", tool: toolEvent("t1") },
    ]);
    expect(message.responseItems!.map((item) => item.id.replace(/-\d+-[0-9a-f]+$/, ""))).toEqual([
      "response-text",
      "response-thinking",
      "response-tools",
    ]);
  });

  it("inserts thinking before the last closing tag of either pair, in any case", () => {
    const items: AgentResponseItem[] = [{ id: "x", kind: "text", content: "<MM:THINK>a</MM:THINK>", createdAt: NOW }];
    expect(appendAssistantResponseThinkingText(items, "b", NOW)[0]).toMatchObject({ content: "<MM:THINK>ab</MM:THINK>" });
    const open: AgentResponseItem[] = [{ id: "y", kind: "text", content: "<think>still", createdAt: NOW }];
    expect(appendAssistantResponseThinkingText(open, " going", NOW)[0]).toMatchObject({ content: "<think>still going" });
  });

  it("keeps the same list when nothing is appended", () => {
    const items: AgentResponseItem[] = [];
    expect(appendAssistantResponseText(items, "", NOW)).toBe(items);
    expect(appendAssistantResponseErrorText(items, "", NOW)).toBe(items);
  });

  it.each([
    ["<think>a</think>", true],
    ["  <think>a</think>\n <mm:think>b</mm:think>  ", true],
    ["<THINK>a</Think>", true],
    ["<think>not closed yet", true],
    ["before a bare closing tag</think>", true],
    ["<think>a</think> answer", false],
    ["answer <think>a</think>", false],
    ["plain", false],
    ["   ", false],
  ])("%j is thinking only: %s", (text, expected) => {
    expect(isThinkingOnlyText(text)).toBe(expected);
  });
});

describe("subagents", () => {
  const start = { id: "s1", name: "Reader", prompt: "Read a.ts", role: "reader", status: "running", model: "m1" };
  it.each([
    ["without id", { ...start, id: "" }],
    ["without name", { ...start, name: null }],
    ["without prompt", { ...start, prompt: undefined }],
    ["with a blank prompt", { ...start, prompt: "  " }],
  ])("a subagent %s is ignored", (_name, subagent) => {
    expect(fold([{ type: "subagent_start", subagent }]).subagents).toBeUndefined();
  });

  it("merges by id, keeping fields the event leaves out and the creation time", () => {
    const first = appendSubagentEvent([], start, NOW);
    const second = appendSubagentEvent(first, { id: "s1", name: "Reader", prompt: "Read a.ts", status: "done", result: "Found it" }, NOW + 5);
    expect(second).toEqual([
      {
        id: "s1",
        name: "Reader",
        prompt: "Read a.ts",
        role: "reader",
        model: "m1",
        status: "done",
        result: "Found it",
        createdAt: NOW,
        updatedAt: NOW + 5,
      },
    ]);
    const other = appendSubagentEvent(second, { ...start, id: "s2" }, NOW + 6);
    expect(other.map((subagent) => subagent.id)).toEqual(["s1", "s2"]);
  });
});

describe("completed answers", () => {
  it("shows Answer open and the plan folded when the last item is thinking then an answer", () => {
    const message = assistant({
      status: "done",
      content: "Answer",
      responseMetrics: { outputTokens: 1, durationMs: 10, tokensPerSecond: 100 },
      responseItems: [{ id: "t", kind: "text", content: "<think>plan</think>Answer", createdAt: NOW }],
    });
    const { process, final } = splitCompletedAssistantResponseItems(message);
    expect(process.map((item) => (item.kind === "text" ? item.content : ""))).toEqual(["<think>plan</think>"]);
    expect(final.map((item) => (item.kind === "text" ? item.content : ""))).toEqual(["Answer"]);
    expect(assistantFinalAnswerText(message)).toBe("Answer");
  });

  it("folds thinking and tool runs into the process and keeps the last text as the answer", () => {
    const message = fold([
      { type: "thinking_delta", text: "Let me look." },
      { type: "tool_start", tool: toolEvent("t1", "list_workspace") },
      { type: "tool_result", tool: toolEvent("t2", "list_workspace") },
      { type: "delta", text: "The answer." },
      { type: "done" },
    ]);
    const { process, final } = splitCompletedAssistantResponseItems({ ...message, status: "done" });
    expect(shape(process)).toEqual([
      ["text", "<think>Let me look.</think>"],
      ["tool_events", ["t1", "t2"]],
    ]);
    expect(shape(final)).toEqual([["text", "The answer."]]);
  });
});

describe("metrics", () => {
  it("are set on done from the items' text without thinking tags over the time since the start", () => {
    const message = fold([
      { type: "thinking_delta", text: "abcd" },
      { type: "delta", text: "hello world" },
      { type: "done" },
    ]);
    // "abcd" 1 + "hello" 2 + "world" 2; the tags count nothing. Done arrives 2,002 ms after the start.
    expect(message.responseMetrics).toEqual({ outputTokens: 5, durationMs: 2002, tokensPerSecond: 2.5 });
  });

  it("are left unchanged without a start time", () => {
    const message = applyAnswerStructureEvent(assistant({ content: "x" }), { type: "done" }, { now: NOW });
    expect(message.responseMetrics).toBeUndefined();
  });

  it.each([
    ["content when the items hold no text", { content: "汉字 abc_def1", responseItems: [] }, 0, 4, 1, 4000],
    ["a duration of at least 1 ms", { content: "abcd", responseItems: [] }, 0, 1, 1, 1000],
    ["TPS with one decimal", { content: "a b c", responseItems: [] }, 900, 3, 900, 3.3],
  ])("use %s", (_name, message, duration, tokens, durationMs, tps) => {
    expect(calculateAssistantResponseMetrics(message, duration)).toEqual({ outputTokens: tokens, durationMs, tokensPerSecond: tps });
  });

  it.each([
    ["GPT-4o", false],
    ["gpt-5", false],
    [" Gpt", false],
    ["deepseek-chat", true],
    ["my-gpt", true],
    [undefined, true],
  ])("model %j shows TPS: %s", (model, expected) => {
    expect(showsTokensPerSecond(model)).toBe(expected);
  });
});

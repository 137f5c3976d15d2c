import { describe, expect, it } from "vitest";
import type { AgentMessage, AgentResponseItem } from "../../../../platform/bridge/records";
import {
  assistantFinalAnswerText,
  splitCompletedAssistantResponseItems,
  stripAgentFencedInternalProtocolBlocks,
  stripAgentInternalProtocolArtifacts,
} from "./protocol";

const FACTS = [
  "[Brackwen tool usage facts for this assistant message]",
  "- Tool call count: 2",
  "- Tool event count shown in UI: 4",
  "- Tool result count: 2",
  "- Successful tool results: 1",
  "- Failed tool results: 1",
  "- Tool calls by name: read_file: 2",
  "- Tool call summaries:",
  "  - read a",
  "- Failed tool result summaries:",
  "  - failed b",
  "- Tool results were executed by Brackwen workspace tools and are part of this conversation context.",
  "- When answering user questions about tool usage, use these facts instead of guessing from memory.",
].join("\n");

describe("protocol text removal", () => {
  it.each([
    ["a tool fence", "Before\n\n```brackwen-tool\n{\"a\":1}\n```\n\n\n\nAfter", "Before\n\nAfter"],
    ["a subagents fence", "A  \n```brackwen-subagents\n{}\n```\nB", "A\n\nB"],
    ["an unterminated fence runs to the end", "Answer\n```brackwen-tool\n{\"a\":1}\nmore", "Answer"],
    ["other fences stay", "```ts\nlet a = 1;\n```", "```ts\nlet a = 1;\n```"],
    ["the tool usage facts", `Done.\n\n${FACTS}\n\nNext line`, "Done.\n\nNext line"],
    [
      "text after a closing fact line is kept",
      `${FACTS.split("\n").slice(0, -1).join("\n")}\n- When answering user questions about tool usage, use these facts instead of guessing from memory. Tail`,
      "Tail",
    ],
    ["facts stop at an unlisted line", `${FACTS.split("\n").slice(0, 3).join("\n")}\nProse\n- Tool call count: 9`, "Prose\n- Tool call count: 9"],
    [
      "workspace tool results with their JSON",
      'Intro\n[Brackwen workspace tool results for this assistant message]\n[{"ok":true,"text":"a ] b"}]\nOutro',
      "Intro\n\nOutro",
    ],
    ["a bare tool block with its closing tag", 'X <BRACKWEN-TOOL>{"name":"r"}</brackwen-tool> Y', "X  Y"],
    ["a bare block without closing tag", 'X\n<brackwen-subagents>\n{"tasks":[]}\nY', "X\n\nY"],
    ["a bare tag without an object stays", "<brackwen-tool> plain", "<brackwen-tool> plain"],
    ["an executed marker and its JSON", 'A [Brackwen Assistant tool call - already executed] {"id":"1"} B', "A  B"],
    ["an executed marker and a scalar", "A\n[brackwen assistant x - ALREADY EXECUTED] \"done\"\nB", "A\n\nB"],
    ["clean text is only trimmed", "  text  \n", "text"],
  ])("%s", (_label, input, expected) => {
    expect(stripAgentInternalProtocolArtifacts(input)).toBe(expected);
  });

  it("fence removal alone leaves the other artifacts", () => {
    expect(stripAgentFencedInternalProtocolBlocks(`\`\`\`brackwen-tool\n{}\n\`\`\`\n${FACTS}`)).toBe(FACTS);
  });
});

const text = (id: string, content: string): AgentResponseItem => ({ id, createdAt: 1, kind: "text", content });
const tools = (id: string): AgentResponseItem => ({
  id,
  createdAt: 1,
  kind: "tool_events",
  events: [{ id: `${id}-e`, kind: "start", text: "Workspace tool: read_file a", createdAt: 1 }],
});
const assistant = (extra: Partial<AgentMessage>): AgentMessage => ({
  id: "a",
  role: "assistant",
  content: "",
  createdAt: 1,
  status: "done",
  ...extra,
});
const ids = (items: AgentResponseItem[]) => items.map((item) => (item.kind === "text" ? `${item.id}:${item.content}` : item.id));

describe("completed answers", () => {
  it.each([
    [
      "a last text that begins with thinking",
      assistant({ responseItems: [tools("g"), text("t", "<think>plan</think>\nAnswer")] }),
      ["g", "t:<think>plan</think>\n"],
      ["t:Answer"],
    ],
    ["only text items", assistant({ responseItems: [text("t1", "One"), text("t2", "Two")] }), [], ["t1:One", "t2:Two"]],
    [
      "an answer stored without items",
      assistant({ content: "Stored", toolEvents: [{ id: "e", kind: "start", text: "x", createdAt: 1 }] }),
      ["a:tools"],
      ["a:content:Stored"],
    ],
    ["a group then a text", assistant({ responseItems: [tools("g"), text("t", "End")] }), ["g"], ["t:End"]],
    ["a text then a group", assistant({ responseItems: [text("t", "Start"), tools("g")] }), ["t:Start", "g"], []],
  ])("%s", (_label, message, process, final) => {
    const split = splitCompletedAssistantResponseItems(message);
    expect(ids(split.process)).toEqual(process);
    expect(ids(split.final)).toEqual(final);
  });

  it("the final answer text drops thinking and protocol text", () => {
    const message = assistant({
      responseItems: [tools("g"), text("t", `<think>x</think>Result <think>again</think>here\n\n${FACTS}`)],
    });
    expect(assistantFinalAnswerText(message)).toBe("Result here");
  });
});

import { describe, expect, it } from "vitest";
import type { AgentContextReference, AgentMessage, AiSlashCommandSelection } from "../../../platform/bridge/records";
import { parseAgentMessageCopyText } from "../model/compose/request";
import { defaultInternalSlashCommands } from "../model/compose/slash";
import { agentMessageCopyText } from "./copy";

const reference: AgentContextReference = { id: "r1", kind: "file", label: "main.c", path: "/w/main.c" };
const [slash]: AiSlashCommandSelection[] = defaultInternalSlashCommands("en-US");

function user(fields: Partial<AgentMessage>): AgentMessage {
  return { id: "u", role: "user", content: "Explain main", createdAt: 1, ...fields };
}

describe("copy formats", () => {
  it("a plain request copies its text and restores nothing", () => {
    const text = agentMessageCopyText(user({}));
    expect(text).toBe("Explain main");
    expect(parseAgentMessageCopyText(text)).toBeNull();
  });

  it.each([
    ["references", { contextReferences: [reference] }, "User request:\nExplain main\n\nAttached references:\n- main.c (/w/main.c)\n\n```brackwen-context\n"],
    ["slash commands", { slashCommands: [slash] }, `User request:\nExplain main\n\nEnabled:\n- /${slash.name}\n\n\`\`\`brackwen-context\n`],
  ])("a request with %s copies its card, which restores the request", (_name, fields, head) => {
    const message = user(fields);
    const text = agentMessageCopyText(message);
    expect(text.startsWith(head)).toBe(true);
    expect(text.endsWith("\n```")).toBe(true);
    expect(parseAgentMessageCopyText(text)).toEqual({
      version: 1,
      content: "Explain main",
      references: message.contextReferences ?? [],
      slashCommands: message.slashCommands ?? [],
    });
  });

  it.each([
    [
      "thinking, tools and protocol blocks left out",
      {
        content: "Here it is.",
        responseMetrics: { outputTokens: 1, durationMs: 1, tokensPerSecond: 1 },
        responseItems: [
          { id: "1", kind: "text", content: "<think>plan</think>", createdAt: 1 },
          { id: "2", kind: "tool_events", events: [{ id: "e", kind: "start", text: "Workspace tool: read_file a", createdAt: 1 }], createdAt: 1 },
          { id: "3", kind: "text", content: 'Here it is.\n```brackwen-tool\n{"name":"x"}\n```', createdAt: 1 },
        ],
      },
      "Here it is.",
    ],
    [
      "an unterminated internal fence removed to the end",
      { content: 'Answer\n```brackwen-tool\n{"a":1', responseItems: [] },
      "Answer",
    ],
    ["an answer stored without items", { content: "<think>x</think>Stored answer", responseItems: undefined }, "Stored answer"],
  ])("an answer copies its final text: %s", (_name, fields, expected) => {
    const message = { id: "a", role: "assistant", createdAt: 1, status: "done", ...fields } as AgentMessage;
    expect(agentMessageCopyText(message)).toBe(expected);
  });
});

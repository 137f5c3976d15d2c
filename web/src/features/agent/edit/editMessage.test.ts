import { describe, expect, it } from "vitest";
import type { AgentMessage } from "../../../platform/bridge/records";
import type { SessionState, VisibleAgentSession } from "../model/sessions/model";
import { canEditUserMessage, planEditedUserMessage } from "./editMessage";

const stats = (usedTokens: number) => ({ usedTokens, contextTokenLimit: 1000, usageRatio: usedTokens / 1000, shouldAutoCompact: false });

function session(messages: AgentMessage[], extra: Partial<VisibleAgentSession> = {}): VisibleAgentSession {
  return { id: "s1", title: "Fix the build", createdAt: 1, updatedAt: 1, messages, contextTokenStats: stats(900), ...extra } as VisibleAgentSession;
}

function state(messages: AgentMessage[], extra: Partial<VisibleAgentSession> = {}): SessionState {
  const other = { id: "s2", title: "Other", createdAt: 1, updatedAt: 1, messages: [] } as unknown as VisibleAgentSession;
  return { workspaceKey: "/w", activeSessionId: "s1", sessions: [session(messages, extra), other], runs: [], updatedAt: 1, hiddenSessions: [] };
}

const image = { id: "img-1", name: "shot.png", mimeType: "image/png", dataUrl: "data:image/png;base64,AAAA" };
const reference = { id: "ref-1", kind: "file" as const, label: "main.c", path: "/w/main.c" };
const slash = { id: "internal:webSearch", domain: "internal" as const, name: "webSearch", label: "Web search", description: "", prompt: "search" };

const conversation: AgentMessage[] = [
  { id: "u1", role: "user", content: "Fix the build", createdAt: 10, status: "sent", contextTokenStats: stats(100) },
  { id: "a1", role: "assistant", content: "Done.", createdAt: 11, status: "done" },
  {
    id: "u2",
    role: "user",
    content: "Now add a test",
    createdAt: 12,
    status: "sent",
    contextTokenStats: stats(300),
    images: [image],
    contextReferences: [reference],
    slashCommands: [slash],
  },
  { id: "a2", role: "assistant", content: "Added.", createdAt: 13, status: "done" },
  { id: "u3", role: "user", content: "And a third", createdAt: 14, status: "sent", contextTokenStats: stats(700) },
  { id: "a3", role: "assistant", content: "Third.", createdAt: 15, status: "done" },
];

const active = (result: ReturnType<typeof planEditedUserMessage>) => result!.state.sessions.find((item) => item.id === "s1")!;

describe("editing a sent user message", () => {
  it("cuts after the message, replaces its text and sends it again with what it carried", () => {
    const plan = planEditedUserMessage(state(conversation), "u2", "  Add two tests  ", false, 500);
    const edited = active(plan);
    expect(edited.messages.map((message) => message.id)).toEqual(["u1", "a1", "u2"]);
    const message = edited.messages[2];
    expect(message).toMatchObject({ content: "Add two tests", createdAt: 500, images: [image], contextReferences: [reference], slashCommands: [slash] });
    expect(message).not.toHaveProperty("status");
    expect(message).not.toHaveProperty("contextTokenStats");
    // Not the first message: the title stays; the statistics are the latest kept ones.
    expect(edited.title).toBe("Fix the build");
    expect(edited.contextTokenStats).toEqual(stats(100));
    expect(edited.updatedAt).toBe(500);
    expect(plan!.send).toEqual({
      text: "Add two tests",
      images: [image],
      clearComposer: false,
      rememberHistory: true,
      options: { sessionId: "s1", historyBeforeMessageId: "u2", contextReferences: [reference], slashCommands: [slash] },
    });
    // Other sessions are untouched.
    expect(plan!.state.sessions[1]).toEqual(state(conversation).sessions[1]);
  });

  it("renames the session from the text when the first message is edited, and drops statistics none kept", () => {
    const edited = active(planEditedUserMessage(state(conversation), "u1", "Rewrite   the\nparser", false, 500));
    expect(edited.messages.map((message) => message.id)).toEqual(["u1"]);
    expect(edited.title).toBe("Rewrite the parser");
    expect(edited).not.toHaveProperty("contextTokenStats");
  });

  it.each<[string, SessionState, string, string, boolean]>([
    ["while the session runs", state(conversation), "u2", "x", true],
    ["an assistant message", state(conversation), "a1", "x", false],
    ["a message the session does not have", state(conversation), "gone", "x", false],
    ["a blank text without images or an empty-message command", state(conversation), "u1", "   ", false],
    ["no active session", { ...state(conversation), activeSessionId: "none" }, "u1", "x", false],
  ])("sends nothing for %s", (_name, input, id, text, generating) => {
    expect(planEditedUserMessage(input, id, text, generating, 500)).toBeNull();
  });

  it("keeps a blank text when the message carries images", () => {
    const plan = planEditedUserMessage(state(conversation), "u2", " ", false, 500);
    expect(plan?.send.text).toBe("");
    expect(plan?.send.images).toEqual([image]);
  });

  it.each<[string, Partial<AgentMessage>, boolean, boolean]>([
    ["a sent user message", { role: "user", status: "sent" }, false, true],
    ["while a run is active", { role: "user", status: "sent" }, true, false],
    ["queued guidance", { role: "user", status: "queued" }, false, false],
    ["guidance being sent", { role: "user", status: "steering" }, false, false],
    ["an answer", { role: "assistant", status: "done" }, false, false],
  ])("offers Edit on %s", (_name, extra, runActive, expected) => {
    expect(canEditUserMessage({ id: "m", content: "x", createdAt: 1, role: "user", ...extra }, runActive)).toBe(expected);
  });
});

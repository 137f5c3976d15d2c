import { describe, expect, it } from "vitest";
import type { AgentMessage, AgentSession } from "../../../platform/bridge/records";
import { translate } from "../../../shared/i18n/model/translate";
import {
  addInlineCompletionToast,
  completionFeedbackVisibility,
  normalizeCompletionToastPayload,
  readCompletionToastPayload,
  sessionActivityKind,
  withCompletionNotice,
  withCompletionViewed,
} from "./model";

const t = (key: string, params?: Record<string, string | number>) => translate("en-US", key, params);

describe("completionFeedbackVisibility", () => {
  it.each([
    // viewed, focused, minimized -> external, inline
    [true, true, false, false, false],
    [false, true, false, false, false],
    [false, true, true, false, false],
    [false, false, false, true, false],
    [false, false, true, true, true],
    [true, false, true, false, false],
  ])("viewed %s focused %s minimized %s", (viewed, focused, minimized, external, inline) => {
    expect(completionFeedbackVisibility(viewed, focused, minimized)).toEqual({ showExternalToast: external, showInlineToast: inline });
  });
});

describe("completion toast payload", () => {
  const fallback = { title: "Brackwen", status: "Task completed", body: "New session: the response has finished", sessionId: "" };
  it.each([
    ["an empty query", "", fallback],
    ["blank values", "?title=%20&status=&body=%09", fallback],
    [
      "encoded values, trimmed",
      "?brackwenWindow=completion-toast&title=a%20b%26c&status=%C3%A9&body=%20Done%20&sessionId=%20s-1%20",
      { title: "a b&c", status: "é", body: "Done", sessionId: "s-1" },
    ],
  ])("%s", (_name, search, expected) => {
    expect(readCompletionToastPayload(t, search)).toEqual(expected);
  });
  it("treats values that are not texts as empty", () => {
    expect(normalizeCompletionToastPayload(t, { title: 3, status: null, body: "b", sessionId: undefined })).toEqual({ ...fallback, body: "b" });
  });
});

const message = (extra: Partial<AgentMessage>): AgentMessage => ({ id: "m", role: "assistant", content: "", createdAt: 1, ...extra });
const session = (extra: Partial<AgentSession> = {}): AgentSession => ({ id: "s1", title: "T", createdAt: 1, updatedAt: 1, messages: [], ...extra });

describe("sessionActivityKind", () => {
  const subagent = { id: "sa", name: "n", prompt: "p", createdAt: 1, updatedAt: 1 };
  it.each([
    ["idle", session(), false, "idle"],
    ["a registered generation", session({ completedNoticeAt: 5 }), true, "running"],
    ["a streaming message", session({ messages: [message({ status: "streaming" })] }), false, "running"],
    ["a queued message", session({ messages: [message({ status: "queued" })] }), false, "running"],
    ["a steering message", session({ messages: [message({ status: "steering" })] }), false, "running"],
    ["a running subagent", session({ messages: [message({ subagents: [{ ...subagent, status: "running" }] })] }), false, "running"],
    ["a finished subagent and an unread completion", session({ completedNoticeAt: 5, messages: [message({ subagents: [{ ...subagent, status: "done" }] })] }), false, "completed"],
    ["a notice that is not a finite number", session({ completedNoticeAt: Number.NaN }), false, "idle"],
  ])("%s", (_name, input, generating, expected) => {
    expect(sessionActivityKind(input, generating)).toBe(expected);
  });
});

describe("unread completion notice", () => {
  const base = { sessions: [session(), session({ id: "s2" })], updatedAt: 1 };
  it("stores the notice when the run was not viewed and removes it when it was", () => {
    const unread = withCompletionNotice(base, "s1", "a1", false, 50);
    expect(unread.sessions[0]).toMatchObject({ completedNoticeAt: 50, completedNoticeMessageId: "a1", updatedAt: 50 });
    expect(unread.updatedAt).toBe(50);
    expect(unread.sessions[1]).toBe(base.sessions[1]);
    const viewed = withCompletionNotice(unread, "s1", "a2", true, 60);
    expect(viewed.sessions[0]).not.toHaveProperty("completedNoticeAt");
    expect(viewed.sessions[0]).not.toHaveProperty("completedNoticeMessageId");
    expect(viewed.sessions[0].updatedAt).toBe(60);
    expect(withCompletionNotice(base, "gone", "a", false, 70)).toBe(base);
  });
  it("clears only an unread completion", () => {
    const unread = withCompletionNotice(base, "s1", "a1", false, 50);
    const cleared = withCompletionViewed(unread, "s1", 80);
    expect(cleared.sessions[0]).not.toHaveProperty("completedNoticeAt");
    expect(cleared.updatedAt).toBe(80);
    expect(withCompletionViewed(cleared, "s1", 90)).toBe(cleared);
  });
});

describe("addInlineCompletionToast", () => {
  it("keeps the last two and appends the new one", () => {
    const toast = (id: string) => ({ id, sessionId: "s", title: "T", exiting: false });
    let list = [toast("1")];
    for (const id of ["2", "3", "4"]) list = addInlineCompletionToast(list, toast(id));
    expect(list.map((item) => item.id)).toEqual(["2", "3", "4"]);
  });
});

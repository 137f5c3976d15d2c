import { act, cleanup, renderHook } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CompletionToastPayload } from "../../../platform/bridge/events";
import { createAgentSession, titleFromMessage, type SessionState } from "../model/sessions/model";
import { useCompletionFeedback } from "./useCompletionFeedback";

const bridge = vi.hoisted(() => ({
  showToast: vi.fn(async (_payload: CompletionToastPayload) => true),
}));

vi.mock("../../../platform/bridge/shell", () => ({ showCompletionToastWindow: bridge.showToast }));
vi.mock("../../../platform/bridge/window", () => ({ isCurrentWindowMinimized: async () => false }));
vi.mock("../../../platform/bridge/events", () => ({
  listenCurrentWindowFocusChanged: () => () => undefined,
  listenSelectAiSessionEvents: () => () => undefined,
}));
vi.mock("./notify", () => ({
  isAppFocusedAndVisible: () => false,
  resolveAppFocusedAndVisible: async () => false,
  showCompletionSystemNotification: vi.fn(async () => undefined),
}));
vi.mock("./chime", () => ({ playCompletionSound: vi.fn(), primeCompletionSound: vi.fn() }));

const t = (key: string, params?: Record<string, string | number>) =>
  ({ "ai.session.new": "New session", "ai.session.completedToast": `${params?.title} finished` })[key] ?? key;

afterEach(() => {
  cleanup();
  bridge.showToast.mockClear();
});

function initialState(): SessionState {
  const session = createAgentSession(1);
  return { workspaceKey: "/w", activeSessionId: session.id, sessions: [session], runs: [], updatedAt: 1, hiddenSessions: [] };
}

describe("useCompletionFeedback", () => {
  it("names the session by the title its first message gave it, even before that title is rendered", async () => {
    const { result } = renderHook(() => {
      const [state, setState] = useState(initialState);
      return { state, setState, feedback: useCompletionFeedback({ state, setState, selectSession: () => undefined, t }) };
    });
    const sessionId = result.current.state.activeSessionId;
    const title = titleFromMessage("Fix the failing build");
    let finished: Promise<void> = Promise.resolve();
    // The first message titles the session and the run ends in the same tick,
    // before React renders the titled state.
    await act(async () => {
      result.current.setState((state) => ({
        ...state,
        sessions: state.sessions.map((session) => (session.id === sessionId ? { ...session, title } : session)),
      }));
      finished = result.current.feedback.markSessionCompleted("/w", sessionId, "assistant-1");
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    await act(() => finished);
    expect(bridge.showToast).toHaveBeenCalledTimes(1);
    expect(bridge.showToast.mock.calls[0]![0]).toMatchObject({ body: "Fix the failing build finished", sessionId });
    const session = result.current.state.sessions[0]!;
    expect(session.title).toBe(title);
    expect(session.completedNoticeMessageId).toBe("assistant-1");
  });
});

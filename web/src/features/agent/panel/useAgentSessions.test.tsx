import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installMemoryBridge, type MemoryBridge } from "../../../platform/bridge/memory-transport";
import type { StatusMessage } from "../../../shared/i18n/model/translate";
import type { SessionState } from "../model/sessions/model";
import { useAgentSessions } from "./useAgentSessions";

let memory: MemoryBridge | null = null;
afterEach(() => {
  memory?.uninstall();
  memory = null;
  localStorage.clear();
});

const documentFor = (workspaceKey: string, title: string) =>
  JSON.stringify({
    version: 1,
    workspaceKey,
    activeSessionId: "s1",
    sessions: [{ id: "s1", title, createdAt: 1, updatedAt: 2, messages: [] }],
    runs: [],
    updatedAt: 2,
  });

describe("useAgentSessions", () => {
  it("a load that settles after a newer workspace change is ignored", async () => {
    const pending = new Map<string, (value: unknown) => void>();
    memory = installMemoryBridge({
      handlers: {
        ai_read_workspace_sessions: (args) =>
          new Promise((resolve) => pending.set(String(args?.workspaceKey), resolve)),
        ai_write_workspace_sessions: (args) => ({ path: "/s/x.json", contents: args?.contents }),
      },
    });
    const settled: string[] = [];
    const setStatus = vi.fn<(message: StatusMessage) => void>();
    const { result, rerender } = renderHook((props: { path: string }) =>
      useAgentSessions({ workspacePath: props.path, setStatus, onWorkspaceSettled: (path) => settled.push(path) }),
      { initialProps: { path: "/a" } },
    );
    expect(result.current.controlsDisabled).toBe(true);
    rerender({ path: "/b" });
    await act(async () => pending.get("/a")!({ path: "/s/a.json", contents: documentFor("/a", "From A") }));
    expect(result.current.state.workspaceKey).toBe("/b");
    expect(result.current.loadState).toBe("loading");
    await act(async () => pending.get("/b")!({ path: "/s/b.json", contents: documentFor("/b", "From B") }));
    expect(result.current.state.sessions.map((s) => s.title)).toEqual(["From B"]);
    expect(result.current.controlsDisabled).toBe(false);
    expect(settled).toEqual(["/b"]);
    // The loaded state is written back at once.
    await waitFor(() => expect(memory!.calls.some((c) => c.command === "ai_write_workspace_sessions")).toBe(true));
  });

  it("a failed load keeps the controls disabled and never writes", async () => {
    memory = installMemoryBridge({
      handlers: {
        ai_read_workspace_sessions: () => ({ path: "/s/a.json", contents: documentFor("/elsewhere", "X") }),
      },
    });
    const settled: string[] = [];
    const { result } = renderHook(() =>
      useAgentSessions({ workspacePath: "/a", setStatus: () => {}, onWorkspaceSettled: (path) => settled.push(path) }),
    );
    await waitFor(() => expect(result.current.loadState).toBe("failed"));
    expect(settled).toEqual(["/a"]);
    act(() => result.current.newSession());
    expect(result.current.state.sessions).toHaveLength(1);
    expect(memory.calls.map((c) => c.command)).toEqual(["ai_read_workspace_sessions"]);
  });

  it("a failed write is shown once and the next change saves everything", async () => {
    let failing = true;
    const written: string[] = [];
    memory = installMemoryBridge({
      handlers: {
        ai_read_workspace_sessions: () => ({ path: "/s/a.json", contents: null }),
        ai_write_workspace_sessions: (args) => {
          if (failing) throw "Unable to replace AI session file: Is a directory (os error 21)";
          written.push(String(args?.contents));
          return { path: "/s/a.json", contents: args?.contents };
        },
        ai_create_workspace_session: () => {
          throw "AI session file is not valid JSON: x";
        },
      },
    });
    const statuses: StatusMessage[] = [];
    const { result } = renderHook(() => useAgentSessions({ workspacePath: "/a", setStatus: (m) => statuses.push(m) }));
    await waitFor(() => expect(result.current.loadState).toBe("ready"));
    await waitFor(() => expect(statuses).toHaveLength(1));
    expect(statuses[0]).toEqual({ type: "error", text: "Unable to replace AI session file: Is a directory (os error 21)" });
    act(() => result.current.newSession());
    await waitFor(() => expect(memory!.calls.filter((c) => c.command === "ai_write_workspace_sessions")).toHaveLength(2));
    expect(statuses).toHaveLength(1);
    failing = false;
    act(() => result.current.newSession());
    await waitFor(() => expect(written).toHaveLength(1));
    expect(JSON.parse(written[0]).sessions).toHaveLength(3);
  });

  it("a session action keeps a change that reached the state after the drawn render (a run's done)", async () => {
    const twoSessions = JSON.stringify({
      version: 1,
      workspaceKey: "/a",
      activeSessionId: "s1",
      sessions: [
        { id: "s1", title: "Answering", createdAt: 1, updatedAt: 2, messages: [{ id: "a1", role: "assistant", content: "x", createdAt: 1, status: "streaming" }] },
        { id: "s2", title: "Quiet", createdAt: 1, updatedAt: 2, messages: [] },
      ],
      runs: [],
      updatedAt: 2,
    });
    memory = installMemoryBridge({
      handlers: {
        ai_read_workspace_sessions: () => ({ path: "/s/a.json", contents: twoSessions }),
        ai_write_workspace_sessions: (args) => ({ path: "/s/a.json", contents: args?.contents }),
        ai_select_workspace_session: () => true,
        ai_create_workspace_session: () => true,
      },
    });
    const { result } = renderHook(() => useAgentSessions({ workspacePath: "/a", setStatus: () => {} }));
    await waitFor(() => expect(result.current.loadState).toBe("ready"));
    const finish = (state: SessionState): SessionState => ({
      ...state,
      sessions: state.sessions.map((session) => ({
        ...session,
        messages: session.messages.map((message) => (message.id === "a1" ? { ...message, status: "done" as const } : message)),
      })),
    });
    const status = () => result.current.state.sessions.find((s) => s.id === "s1")?.messages[0]?.status;
    const cases: [string, (hook: typeof result.current) => void][] = [
      ["select", (hook) => hook.selectSession("s2")],
      ["new", (hook) => hook.newSession()],
      ["rename", (hook) => hook.renameSession("s2", "Renamed", "Quiet")],
      ["delete", (hook) => hook.deleteSession("s2")],
    ];
    for (const [name, action] of cases) {
      act(() => result.current.setState((state) => ({ ...state, sessions: state.sessions.map((s) => (s.id === "s1" ? { ...s, messages: s.messages.map((m) => ({ ...m, status: "streaming" as const })) } : s)) })));
      expect(status(), name).toBe("streaming");
      // The callbacks of the drawn render, used after the change was queued and before it is drawn.
      const drawn = result.current;
      act(() => {
        drawn.setState(finish);
        action(drawn);
      });
      expect(status(), name).toBe("done");
    }
  });
});

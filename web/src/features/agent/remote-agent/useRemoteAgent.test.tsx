import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMemoryBridge } from "../../../platform/bridge/memory-transport";
import { EMPTY_USER_PROFILE } from "../../../workbench/profile/model/profile";
import { REMOTE_AGENT_CONFIG_KEY, RESTART_REQUIRED_CODE, RESTART_REQUIRED_MESSAGE, resetRemoteAgentPasswordForTests } from "./config";
import { useRemoteAgent, type RemoteAgentOptions } from "./useRemoteAgent";

class FakeWebSocket {
  static all: FakeWebSocket[] = [];
  readonly sent: Record<string, unknown>[] = [];
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  closed = false;
  constructor(readonly url: string) {
    FakeWebSocket.all.push(this);
  }
  send(data: string) {
    this.sent.push(JSON.parse(data) as Record<string, unknown>);
  }
  close() {
    this.closed = true;
  }
}

function options(): RemoteAgentOptions {
  return {
    workspacePath: "/home/u/proj",
    recentWorkspaces: [],
    openRemoteWorkspacePath: async () => true,
    saveModelsConfig: async () => undefined,
    restoreAiSettings: () => undefined,
    userProfile: EMPTY_USER_PROFILE,
    handleRemoteUserProfile: () => undefined,
    setStatus: vi.fn(),
    openSettings: vi.fn(),
    closeUserMenu: vi.fn(),
    t: (key) => key,
  };
}

beforeEach(() => {
  FakeWebSocket.all = [];
  vi.stubGlobal("WebSocket", FakeWebSocket);
  localStorage.clear();
});
afterEach(() => {
  vi.unstubAllGlobals();
  resetRemoteAgentPasswordForTests();
});

const live = () => FakeWebSocket.all.filter((socket) => !socket.closed);

describe("useRemoteAgent", () => {
  it("asks for the configuration before signing in", () => {
    const props = options();
    const { result } = renderHook(() => useRemoteAgent(props));
    act(() => result.current.handleRemoteLogin());
    expect(props.openSettings).toHaveBeenCalledWith("network");
    expect(live()).toHaveLength(0);
  });

  it("signs in, keeps the password out of storage, and signs out", () => {
    const props = options();
    const { result } = renderHook(() => useRemoteAgent(props));
    act(() => result.current.updateRemoteAgentConfig({ useCustomServer: true, serverUrl: "wss://svc.example/ws", username: "alice", password: "pa55-word" }));
    act(() => result.current.handleRemoteLogin());
    const [socket] = live();
    expect(socket.url).toBe("wss://svc.example/ws");
    act(() => socket.onopen?.({}));
    expect(socket.sent[0]).toMatchObject({ type: "auth", username: "alice", password: "pa55-word" });
    act(() => socket.onmessage?.({ data: JSON.stringify({ type: "auth.ok", deviceTrustToken: "trust-1" }) }));
    expect(result.current.loggedIn).toBe(true);
    expect(result.current.brokerAccess).toEqual({
      allowed: true,
      accountUsername: "alice",
      accountDeviceId: result.current.deviceId,
      accountDeviceTrustToken: "trust-1",
      brokerBaseUrl: "https://svc.example/search",
    });
    for (let index = 0; index < localStorage.length; index += 1) {
      expect(localStorage.getItem(localStorage.key(index) ?? "")).not.toContain("pa55-word");
    }
    act(() => result.current.handleRemoteLogout());
    expect(result.current.loggedIn).toBe(false);
    expect(result.current.brokerAccess).toEqual({ allowed: false });
    expect(live()).toHaveLength(0);
  });

  it("tells the host the service it uses, and says when this start cannot reach it yet", async () => {
    const told: unknown[] = [];
    const bridge = installMemoryBridge({
      handlers: {
        "app.set_remote_agent_address": (args) => {
          told.push(args?.address);
          return { admitted: args?.address !== "wss://new.example/ws" };
        },
      },
    });
    // The host's answers arrive a few promise turns later.
    const settle = () => act(async () => new Promise<void>((resolve) => setTimeout(resolve, 0)));
    try {
      const props = options();
      const { result } = renderHook(() => useRemoteAgent(props));
      act(() => result.current.updateRemoteAgentConfig({ useCustomServer: true, serverUrl: "https://old.example/", username: "alice", password: "pw" }));
      await settle();
      expect(told.at(-1)).toBe("wss://old.example/");
      act(() => result.current.handleRemoteLogin());
      await settle();
      expect(result.current.status.code).not.toBe(RESTART_REQUIRED_CODE);
      act(() => result.current.updateRemoteAgentConfig({ serverUrl: "wss://new.example/ws" }));
      await settle();
      expect(told.at(-1)).toBe("wss://new.example/ws");
      expect(result.current.status).toEqual({ state: "error", message: RESTART_REQUIRED_MESSAGE, code: RESTART_REQUIRED_CODE });
      // Signed out, the status is the ordinary one again.
      act(() => result.current.handleRemoteLogout());
      await settle();
      expect(result.current.status.code).not.toBe(RESTART_REQUIRED_CODE);
      // An address the page itself refuses reaches the host as none.
      act(() => result.current.updateRemoteAgentConfig({ serverUrl: "ws://far.example/ws" }));
      await settle();
      expect(told.at(-1)).toBe("");
    } finally {
      bridge.uninstall();
    }
  });

  it("ends a registration disabled, in login mode", () => {
    const props = options();
    const { result } = renderHook(() => useRemoteAgent(props));
    act(() => result.current.updateRemoteAgentConfig({ useCustomServer: true, serverUrl: "wss://svc.example/ws", username: "alice", password: "pw" }));
    act(() => result.current.handleRemoteRegister(" 123456 "));
    expect(result.current.authMode).toBe("register");
    const [socket] = live();
    act(() => socket.onopen?.({}));
    expect(socket.sent[0]).toMatchObject({ type: "auth.register", emailCode: "123456" });
    act(() => socket.onmessage?.({ data: JSON.stringify({ type: "auth.ok", registered: true }) }));
    expect(result.current.config.enabled).toBe(false);
    expect(result.current.authMode).toBe("login");
    expect(result.current.status).toMatchObject({ state: "disabled", code: "registered" });
    expect(result.current.loggedIn).toBe(false);
    expect(JSON.parse(localStorage.getItem(REMOTE_AGENT_CONFIG_KEY) ?? "{}").enabled).toBe(false);
    expect(live()).toHaveLength(0);
  });

  it("answers a command for an unknown workspace as not registered", async () => {
    const props = options();
    const { result } = renderHook(() => useRemoteAgent(props));
    act(() => result.current.updateRemoteAgentConfig({ useCustomServer: true, serverUrl: "wss://svc.example/ws", username: "alice", password: "pw" }));
    act(() => result.current.handleRemoteLogin());
    const [socket] = live();
    act(() => socket.onmessage?.({ data: JSON.stringify({ type: "auth.ok" }) }));
    await act(async () => {
      socket.onmessage?.({ data: JSON.stringify({ type: "pc.command", requestId: "r1", workspaceId: "nope", text: "hi" }) });
      await Promise.resolve();
    });
    expect(socket.sent.at(-1)).toEqual({ type: "pc.command_status", requestId: "r1", status: "failed", message: "ai.remote.workspaceNotRegistered" });
  });
});

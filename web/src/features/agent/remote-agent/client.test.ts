import { createHash } from "node:crypto";
import { describe, expect, it, vi } from "vitest";
import { startDripServer } from "../../../platform/test-support/dripServer";
import {
  RECONNECT_DELAY_MS,
  RemoteAgentBrokerError,
  RemoteAgentClient,
  SIGN_IN_TIMED_OUT_MESSAGE,
  SIGN_IN_TIMEOUT_MS,
  requestRemoteAgentRegisterEmailCode,
  type RemoteAgentClientOptions,
  type RemoteAgentStatus,
  type RemoteEnvironment,
  type RemoteSocket,
} from "./client";
import { normalizeRemoteAgentConfig, readDeviceTrustToken, writeDeviceTrustToken, type KeyValueStorage } from "./config";

class FakeSocket implements RemoteSocket {
  readonly sent: Record<string, unknown>[] = [];
  closed = false;
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  constructor(readonly url: string) {}
  send(data: string): void {
    this.sent.push(JSON.parse(data) as Record<string, unknown>);
  }
  close(): void {
    this.closed = true;
  }
  receive(frame: unknown): void {
    this.onmessage?.({ data: typeof frame === "string" ? frame : JSON.stringify(frame) });
  }
  types(): unknown[] {
    return this.sent.map((frame) => frame.type);
  }
}

function memoryStorage(): KeyValueStorage {
  const items = new Map<string, string>();
  return {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

/** A client on fake sockets and fake timers; `sockets` grows with every dial. */
function harness(overrides: Partial<RemoteAgentClientOptions> = {}, serverUrl = "wss://svc.example/ws") {
  const sockets: FakeSocket[] = [];
  const statuses: RemoteAgentStatus[] = [];
  const storage = memoryStorage();
  const environment: RemoteEnvironment = {
    createSocket: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    setTimer: (callback, ms) => setTimeout(callback, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    now: () => 1000,
    storage,
  };
  const client = new RemoteAgentClient({
    config: normalizeRemoteAgentConfig({ enabled: true, useCustomServer: true, serverUrl, username: "alice" }, "pw"),
    authMode: "login",
    registrationEmailCode: "",
    loginEmailCode: "",
    deviceId: "pc-1",
    getWorkspaces: () => [],
    getProfile: () => null,
    getModelConfig: () => null,
    onCommand: () => ({ ok: true, message: "Command accepted by Brackwen Agent" }),
    onStatus: (status) => statuses.push(status),
    environment,
    ...overrides,
  });
  return { client, sockets, statuses, storage };
}

const flush = () => new Promise<void>((resolve) => queueMicrotask(resolve));

describe("RemoteAgentClient sign-in", () => {
  it("sends auth with the stored trust token and the login code, then registers and asks for the profile", () => {
    const { client, sockets, storage, statuses } = harness({ loginEmailCode: " 123456 " });
    writeDeviceTrustToken("wss://svc.example/ws", "alice", "pc-1", "trust-1", storage);
    client.connect();
    expect(statuses.at(-1)).toEqual({ state: "connecting", message: "Connecting to Remote Agent broker" });
    sockets[0].onopen?.({});
    expect(sockets[0].sent[0]).toEqual({
      type: "auth",
      role: "pc",
      username: "alice",
      password: "pw",
      deviceId: "pc-1",
      deviceName: "Brackwen PC",
      deviceTrustToken: "trust-1",
      emailCode: "123456",
    });
    sockets[0].receive({ type: "auth.ok", deviceTrustToken: "trust-2", accountLevel: "admin" });
    expect(statuses.at(-1)).toEqual({ state: "connected", message: "Remote Agent connected", accountLevel: "admin" });
    expect(sockets[0].types()).toEqual(["auth", "pc.register", "profile.get"]);
    expect(readDeviceTrustToken("wss://svc.example/ws", "alice", "pc-1", storage)).toBe("trust-2");
  });

  it("ends a registration signed in as registered, switched to login, and calls onRegistered", () => {
    const onRegistered = vi.fn();
    const { client, sockets, statuses } = harness({ authMode: "register", registrationEmailCode: " 654321 ", onRegistered });
    client.connect();
    sockets[0].onopen?.({});
    expect(sockets[0].sent[0]).toMatchObject({ type: "auth.register", emailCode: "654321", accountType: "company" });
    sockets[0].receive({ type: "auth.ok", registered: true });
    expect(statuses.at(-1)?.message).toBe("Remote Agent registered");
    expect(onRegistered).toHaveBeenCalledTimes(1);
  });

  it("refuses a plain address off this computer without dialling", () => {
    vi.useFakeTimers();
    try {
      const { client, sockets, statuses } = harness({}, "ws://example.invalid/ws");
      client.connect();
      vi.advanceTimersByTime(10 * RECONNECT_DELAY_MS);
      expect(sockets).toHaveLength(0);
      expect(statuses).toEqual([
        { state: "error", message: "Remote Agent address must use wss:// (ws:// only on this computer)", code: "insecure_address" },
      ]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("reports disabled without the password", () => {
    const { client, sockets, statuses } = harness({ config: normalizeRemoteAgentConfig({ enabled: true, username: "a", serverUrl: "wss://x.example/ws" }) });
    client.connect();
    expect(sockets).toHaveLength(0);
    expect(statuses).toEqual([{ state: "disabled", message: "Remote Agent disabled" }]);
  });
});

describe("RemoteAgentClient reconnect rules", () => {
  type Step = (socket: FakeSocket, client: RemoteAgentClient) => void;
  const close: Step = (socket) => socket.onclose?.({});
  const cases: [string, Step[], number][] = [
    ["a close reconnects after 3 s", [close], 2],
    ["a close after sign-in reconnects", [(s) => s.receive({ type: "auth.ok" }), close], 2],
    ["auth_failed before sign-in stops", [(s) => s.receive({ type: "error", code: "auth_failed", message: "bad" }), close], 1],
    [
      "auth_failed after sign-in does not stop",
      [(s) => s.receive({ type: "auth.ok" }), (s) => s.receive({ type: "error", code: "auth_failed", message: "bad" }), close],
      2,
    ],
    ["a non-terminal error before sign-in does not stop", [(s) => s.receive({ type: "error", code: "busy" }), close], 2],
    ["the login-code challenge stops", [(s) => s.receive({ type: "auth.email_code_required", email: "a@b.co" }), close], 1],
    ["disconnect stops", [(_s, c) => c.disconnect(), close], 1],
  ];
  it.each(cases)("%s", (_name, steps, dials) => {
    vi.useFakeTimers();
    try {
      const { client, sockets } = harness();
      client.connect();
      sockets[0].onopen?.({});
      for (const step of steps) step(sockets[0], client);
      vi.advanceTimersByTime(RECONNECT_DELAY_MS - 1);
      expect(sockets).toHaveLength(1);
      vi.advanceTimersByTime(10 * RECONNECT_DELAY_MS);
      expect(sockets).toHaveLength(dials);
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps one reconnect timer when the socket errors and then closes", () => {
    vi.useFakeTimers();
    try {
      const { client, sockets, statuses } = harness();
      client.connect();
      sockets[0].onerror?.({});
      sockets[0].onclose?.({});
      expect(statuses.slice(-2).map((s) => s.message)).toEqual(["Remote Agent connection failed", "Remote Agent disconnected"]);
      vi.advanceTimersByTime(RECONNECT_DELAY_MS);
      expect(sockets).toHaveLength(2);
      sockets[1].onclose?.({});
      vi.advanceTimersByTime(RECONNECT_DELAY_MS);
      expect(sockets).toHaveLength(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it("drops the trust token on the login-code challenge and hands it on", () => {
    const onLoginEmailCodeRequired = vi.fn();
    const { client, sockets, storage, statuses } = harness({ onLoginEmailCodeRequired });
    writeDeviceTrustToken("wss://svc.example/ws", "alice", "pc-1", "trust-1", storage);
    client.connect();
    sockets[0].receive({ type: "auth.email_code_required", email: "a@b.co", expiresInSeconds: 300 });
    expect(readDeviceTrustToken("wss://svc.example/ws", "alice", "pc-1", storage)).toBe("");
    expect(onLoginEmailCodeRequired).toHaveBeenCalledWith({ email: "a@b.co", expiresInSeconds: 300, resendAfterSeconds: 0, serverTime: 1000 });
    expect(statuses.at(-1)).toMatchObject({ code: "login_email_code_required" });
    expect(sockets[0].closed).toBe(true);
  });
});

describe("RemoteAgentClient incoming frames", () => {
  function signedIn(overrides: Partial<RemoteAgentClientOptions> = {}) {
    const h = harness(overrides);
    h.client.connect();
    h.sockets[0].onopen?.({});
    h.sockets[0].receive({ type: "auth.ok" });
    h.sockets[0].sent.length = 0;
    return { ...h, socket: h.sockets[0] };
  }

  it("ignores frames that are not objects or have unknown types", () => {
    const { socket, statuses } = signedIn();
    const before = statuses.length;
    for (const frame of ["not json", "[1,2]", "42", { type: "nope" }, { noType: true }]) socket.receive(frame);
    expect(socket.sent).toEqual([]);
    expect(statuses).toHaveLength(before);
  });

  it.each([
    ["no text", { requestId: "r1", workspaceId: "w" }, [{ requestId: "r1", status: "failed", message: "Remote command is missing requestId, workspaceId, or text" }]],
    ["blank text", { requestId: "r1", workspaceId: "w", text: "  " }, [{ requestId: "r1", status: "failed" }]],
    ["no request id (nothing to answer)", { workspaceId: "w", text: "hi" }, []],
    ["a valid command", { requestId: "r2", workspaceId: "w", text: "hi" }, [{ requestId: "r2", status: "accepted", message: "ok" }]],
  ])("pc.command with %s", async (_name, fields, replies) => {
    const onCommand = vi.fn(() => ({ ok: true, message: "ok" }));
    const { socket } = signedIn({ onCommand });
    socket.receive({ type: "pc.command", ...fields });
    await flush();
    expect(socket.sent.map(({ type: _t, ...rest }) => rest)).toEqual(replies.map((reply) => expect.objectContaining(reply)));
  });

  it("answers a throwing command handler with failed and its text", async () => {
    const { socket } = signedIn({
      onCommand: () => {
        throw new Error("boom");
      },
    });
    socket.receive({ type: "pc.command", requestId: "r", workspaceId: "w", text: "x" });
    await flush();
    expect(socket.sent).toEqual([{ type: "pc.command_status", requestId: "r", status: "failed", message: "boom" }]);
  });

  it("answers cancel without a handler as unavailable and with one as cancelled", async () => {
    const without = signedIn();
    without.socket.receive({ type: "pc.command_cancel", requestId: "r", workspaceId: "w" });
    await flush();
    expect(without.socket.sent[0]).toMatchObject({ status: "failed", message: "Remote command cancellation is unavailable" });
    const withHandler = signedIn({ onCommandCancel: () => ({ ok: true, message: "Cancelled" }) });
    withHandler.socket.receive({ type: "pc.command_cancel", requestId: "r", workspaceId: "w" });
    await flush();
    expect(withHandler.socket.sent[0]).toMatchObject({ status: "cancelled", message: "Cancelled" });
  });

  it("answers model configuration requests", async () => {
    const state = { revision: "00000000", selectedProviderId: "p", selectedModelId: "m", reasoningEffort: "low", providers: [] };
    const onModelConfigUpdate = vi.fn(async () => ({ ok: true, message: "Desktop model configuration updated", config: state }));
    const { socket } = signedIn({ getModelConfig: () => state, onModelConfigUpdate });
    socket.receive({ type: "pc.model_config.get", requestId: "g", workspaceId: "w" });
    socket.receive({ type: "pc.model_config.get", requestId: "", workspaceId: "w" });
    socket.receive({ type: "pc.model_config.update", requestId: "u1", workspaceId: "w", update: { selectedProviderId: "p", selectedModelId: "m", reasoningEffort: "turbo" } });
    socket.receive({ type: "pc.model_config.update", requestId: "u2", workspaceId: "w", update: { revision: "00000000", selectedProviderId: "p", selectedModelId: "m", reasoningEffort: "high" } });
    await flush();
    expect(socket.sent).toEqual([
      { type: "pc.model_config.state", requestId: "g", workspaceId: "w", config: state },
      { type: "pc.model_config.result", requestId: "", workspaceId: "w", ok: false, message: "Desktop model configuration is unavailable", config: state },
      { type: "pc.model_config.result", requestId: "u1", workspaceId: "w", ok: false, message: "Desktop model configuration update is invalid", config: state },
      { type: "pc.model_config.result", requestId: "u2", workspaceId: "w", ok: true, message: "Desktop model configuration updated", config: state },
    ]);
    expect(onModelConfigUpdate).toHaveBeenCalledWith({ revision: "00000000", selectedProviderId: "p", selectedModelId: "m", reasoningEffort: "high" }, "w");
  });

  it("syncs the avatar: sends a newer local one, re-sends until confirmed, and stops when unsupported", () => {
    const onProfileState = vi.fn();
    let local = { avatarDataUrl: "data:image/png;base64,AA", updatedAt: 50 };
    const { client, socket } = signedIn({ getProfile: () => local, onProfileState });
    socket.receive({ type: "profile.state", profile: { avatarDataUrl: "data:image/png;base64,BB", updatedAt: 10 } });
    expect(onProfileState).toHaveBeenCalledTimes(1);
    expect(socket.sent).toEqual([{ type: "profile.update", profile: { avatarDataUrl: "data:image/png;base64,AA", updatedAt: 50 }, baseUpdatedAt: 10 }]);
    socket.receive({ type: "profile.state", profile: { avatarDataUrl: "data:image/png;base64,BB", updatedAt: 11 } });
    expect(socket.sent).toHaveLength(2);
    socket.receive({ type: "profile.state", profile: { avatarDataUrl: "data:image/png;base64,AA", updatedAt: 60 } });
    expect(onProfileState).toHaveBeenCalledTimes(2);
    local = { avatarDataUrl: "data:image/png;base64,CC", updatedAt: 70 };
    socket.receive({ type: "error", message: "Unsupported PC message type: profile.update" });
    client.sendProfileUpdate(local);
    expect(socket.sent).toHaveLength(2);
  });

  it("registers workspaces only when signed in", () => {
    const { client, sockets } = harness({ getWorkspaces: () => [] });
    client.registerWorkspaces();
    client.connect();
    client.registerWorkspaces();
    expect(sockets[0].sent).toEqual([]);
  });
});

describe("requestRemoteAgentRegisterEmailCode", () => {
  function environment(sockets: FakeSocket[]): RemoteEnvironment {
    return {
      createSocket: (url) => {
        const socket = new FakeSocket(url);
        sockets.push(socket);
        return socket;
      },
      setTimer: (callback, ms) => setTimeout(callback, ms),
      clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      now: () => 0,
      storage: null,
    };
  }
  const config = normalizeRemoteAgentConfig({ useCustomServer: true, serverUrl: "wss://svc.example/ws", email: "a@b.co" });

  it("resolves on the first outcome and closes the socket", async () => {
    const sockets: FakeSocket[] = [];
    const pending = requestRemoteAgentRegisterEmailCode(config, environment(sockets));
    sockets[0].onopen?.({});
    expect(sockets[0].sent).toEqual([{ type: "auth.register.email_code", role: "pc", email: "a@b.co" }]);
    sockets[0].receive({ type: "auth.register.email_code.ok", expiresInSeconds: 600, resendAfterSeconds: 60, serverTime: 5 });
    sockets[0].onclose?.({});
    await expect(pending).resolves.toEqual({ expiresInSeconds: 600, resendAfterSeconds: 60, serverTime: 5 });
    expect(sockets[0].closed).toBe(true);
  });

  it("rejects with the broker's code", async () => {
    const sockets: FakeSocket[] = [];
    const pending = requestRemoteAgentRegisterEmailCode(config, environment(sockets));
    sockets[0].receive({ type: "error", code: "email_code_rate_limited", resendAfterSeconds: 42 });
    const error = await pending.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(RemoteAgentBrokerError);
    expect(error).toMatchObject({ code: "email_code_rate_limited", message: "Remote Agent broker error", resendAfterSeconds: 42 });
  });

  it("times out after 10 s", async () => {
    vi.useFakeTimers();
    try {
      const sockets: FakeSocket[] = [];
      const pending = requestRemoteAgentRegisterEmailCode(config, environment(sockets));
      const outcome = pending.catch((e: unknown) => (e as Error).message);
      vi.advanceTimersByTime(10_000);
      await expect(outcome).resolves.toBe("Remote Agent verification request timed out");
      expect(sockets[0].closed).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("RemoteAgentClient sign-in deadline", () => {
  it("drops a socket the service leaves unanswered and dials again after the reconnect delay", () => {
    vi.useFakeTimers();
    try {
      const { client, sockets, statuses } = harness();
      client.connect();
      sockets[0].onopen?.({});
      vi.advanceTimersByTime(SIGN_IN_TIMEOUT_MS - 1);
      expect(sockets[0].closed).toBe(false);
      vi.advanceTimersByTime(1);
      expect(sockets[0].closed).toBe(true);
      expect(statuses.at(-1)).toEqual({ state: "error", message: SIGN_IN_TIMED_OUT_MESSAGE });
      // The dropped socket's late close changes nothing.
      sockets[0].onclose?.({});
      expect(statuses.at(-1)?.message).toBe(SIGN_IN_TIMED_OUT_MESSAGE);
      vi.advanceTimersByTime(RECONNECT_DELAY_MS);
      expect(sockets).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each<[string, (socket: FakeSocket, client: RemoteAgentClient) => void]>([
    ["auth.ok", (s) => s.receive({ type: "auth.ok" })],
    ["the login-code challenge", (s) => s.receive({ type: "auth.email_code_required", email: "a@b.co" })],
    ["a close", (s) => s.onclose?.({})],
    ["disconnect", (_s, c) => c.disconnect()],
  ])("ends with %s", (_name, step) => {
    vi.useFakeTimers();
    try {
      const { client, sockets, statuses } = harness();
      client.connect();
      sockets[0].onopen?.({});
      step(sockets[0], client);
      const before = statuses.length;
      vi.advanceTimersByTime(SIGN_IN_TIMEOUT_MS);
      expect(statuses.slice(before).map((s) => s.message)).not.toContain(SIGN_IN_TIMED_OUT_MESSAGE);
    } finally {
      vi.useRealTimers();
    }
  });

  // A real WebSocket against a loopback service that drips one byte every 2 s:
  // first the handshake itself, then, after a whole handshake, the answer frame.
  const acceptKey = (head: string) => {
    const key = /sec-websocket-key:\s*(\S+)/i.exec(head)?.[1] ?? "";
    return createHash("sha1").update(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest("base64");
  };
  const handshake = (head: string) =>
    `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${acceptKey(head)}\r\n\r\n`;
  const textFrame = (text: string) => {
    const payload = Buffer.from(text, "utf8");
    return Buffer.concat([Buffer.from([0x81, payload.length]), payload]);
  };
  it.each<[string, (head: string) => { now: string | Uint8Array; drip: string | Uint8Array }]>([
    ["a dripped handshake", (head) => ({ now: "", drip: handshake(head) })],
    ["a dripped answer", (head) => ({ now: handshake(head), drip: textFrame(JSON.stringify({ type: "auth.ok" })) })],
  ])("fails %s within the deadline", async (_name, script) => {
    const server = await startDripServer(script, 2000);
    let reported: (status: RemoteAgentStatus) => void = () => {};
    const settled = new Promise<RemoteAgentStatus>((resolve) => (reported = resolve));
    const { client } = harness(
      {
        onStatus: (status) => {
          if (status.state !== "connecting") reported(status);
        },
        environment: {
          createSocket: (url) => new WebSocket(url) as unknown as RemoteSocket,
          setTimer: (callback, ms) => setTimeout(callback, ms),
          clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
          now: () => Date.now(),
          storage: null,
        },
        signInTimeoutMs: 1500,
      },
      `ws://127.0.0.1:${server.port}/ws`,
    );
    const started = Date.now();
    try {
      client.connect();
      await expect(settled).resolves.toEqual({ state: "error", message: SIGN_IN_TIMED_OUT_MESSAGE });
      // The whole answer would take a minute or more at a byte every 2 s.
      expect(Date.now() - started).toBeLessThan(15_000);
      expect(server.connections()).toBe(1);
    } finally {
      client.disconnect();
      await server.close();
    }
  });
});

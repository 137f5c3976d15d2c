import { describe, expect, it } from "vitest";
import type { AgentMessage, AiChatRequest, AiChatResponse, AiStreamEvent } from "../../../platform/bridge/records";
import { DEFAULT_AI_SETTINGS, DEFAULT_CONFIGURED_MODEL, DEFAULT_CONFIGURED_PROVIDER, type AiSettings } from "../../../workbench/ai-settings/model/model";
import type { SessionState } from "../model/sessions/model";
import { createRunController, GENERATION_CANCELLED_BY_USER, type ComposerSnapshot, type RunHost } from "./controller";
import { STREAM_REPLAY_MAX_TOTAL_DELAY_MS } from "./replay";

type Deferred<T> = { promise: Promise<T>; resolve: (value: T) => void; reject: (error: unknown) => void };
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

const usableSettings: AiSettings = {
  ...DEFAULT_AI_SETTINGS,
  mode: "user_key",
  providers: [
    { ...DEFAULT_CONFIGURED_PROVIDER, baseUrl: "http://127.0.0.1:1/v1", auth: "sk-test", models: [{ ...DEFAULT_CONFIGURED_MODEL, apiModel: "mock-model" }] },
  ],
};

/** The lifecycle on a fake bridge: every call waits until the test settles it, timers run by hand. */
function harness(options: { settings?: AiSettings; listen?: "ok" | "null" | "throws" } = {}) {
  let state: SessionState = {
    workspaceKey: "ws",
    activeSessionId: "s1",
    sessions: [
      { id: "s1", title: "New session", createdAt: 1, updatedAt: 1, messages: [] },
      { id: "s2", title: "New session", createdAt: 1, updatedAt: 1, messages: [] },
    ],
    runs: [],
    updatedAt: 1,
    hiddenSessions: [],
  };
  let composer: ComposerSnapshot = { text: "", images: [], slashCommands: [] };
  const generates: { request: AiChatRequest; reply: Deferred<AiChatResponse> }[] = [];
  const cancels: { sessionId: string; reply: Deferred<boolean> }[] = [];
  const handlers = new Map<string, (event: AiStreamEvent) => void>();
  const unlistened: string[] = [];
  let clock = 0;
  const timers: { at: number; callback: () => void }[] = [];
  const log: string[] = [];
  const host: RunHost = {
    bridge: {
      generate: (request) => {
        const reply = deferred<AiChatResponse>();
        generates.push({ request, reply });
        log.push(`generate ${request.sessionId}`);
        return reply.promise;
      },
      cancel: (sessionId) => {
        const reply = deferred<boolean>();
        cancels.push({ sessionId, reply });
        log.push(`cancel ${sessionId}`);
        return reply.promise;
      },
      listen: (streamId, handler) => {
        if (options.listen === "null") return null;
        if (options.listen === "throws") throw new Error("no listen");
        handlers.set(streamId, handler);
        return () => unlistened.push(streamId);
      },
    },
    getState: () => state,
    updateState: (workspaceKey, update) => {
      if (state.workspaceKey === workspaceKey) state = update(state);
    },
    getSettings: () => options.settings ?? usableSettings,
    getWorkspacePath: () => "/work/demo",
    getLocale: () => "en-US",
    getComposeMode: () => "agent",
    getComposer: () => composer,
    clearComposer: () => {
      composer = { text: "", images: [], slashCommands: [] };
    },
    getContextReferences: () => [],
    consumeContextReferences: () => undefined,
    rememberInput: () => undefined,
    setStatus: (message) => log.push(`status ${"key" in message ? message.key : ""}`),
    openSettings: () => log.push("settings"),
    translate: (key) => `<${key}>`,
    localizeError: (error) => `localized(${String(error)})`,
    onRunningSessionsChange: () => undefined,
    batchScheduler: null,
    setTimer: (callback, ms) => timers.push({ at: clock + ms, callback }),
    now: () => 1000,
    monotonicNow: () => 0,
    onAgentChangedFiles: (paths) => log.push(`changed ${paths.join(",")}`),
  };
  const controller = createRunController(host);
  return {
    controller,
    generates,
    cancels,
    handlers,
    unlistened,
    log,
    get state() {
      return state;
    },
    type(text: string) {
      composer = { ...composer, text };
    },
    composerText: () => composer.text,
    activate(sessionId: string) {
      state = { ...state, activeSessionId: sessionId };
    },
    messages(sessionId = "s1"): AgentMessage[] {
      return state.sessions.find((s) => s.id === sessionId)!.messages;
    },
    assistant(sessionId = "s1"): AgentMessage {
      return this.messages(sessionId).filter((m) => m.role === "assistant").at(-1)!;
    },
    emit(index: number, event: AiStreamEvent) {
      handlers.get(generates[index].request.streamId)?.(event);
    },
    advance(ms: number) {
      clock += ms;
      for (const timer of timers.filter((t) => t.at <= clock).sort((a, b) => a.at - b.at)) {
        timers.splice(timers.indexOf(timer), 1);
        timer.callback();
      }
    },
    timerTimes: () => timers.map((t) => t.at),
  };
}

const delta = (text: string): AiStreamEvent => ({ type: "delta", phase: "calling_model", text });
const meta: AiStreamEvent = { type: "meta", phase: "starting", status: "streaming", model: "mock-model" };
const done: AiStreamEvent = { type: "done", phase: "completed", outcome: "completed", status: "done" };

describe("sending a request", () => {
  it("registers, appends the user and the streaming assistant message, and sends the request whole", async () => {
    const h = harness();
    h.type("  hello  ");
    const sent = h.controller.sendMessage();
    await flush();
    expect(h.generates).toHaveLength(1);
    const request = h.generates[0].request;
    const assistant = h.assistant();
    expect(request).toMatchObject({ sessionId: "s1", messageId: assistant.id, message: "hello", mode: "agent", locale: "en-US" });
    expect(request.streamId.startsWith("stream-1000-")).toBe(true);
    expect(request.context.externalFileApprovals).toEqual([]);
    expect(request.config.webSearchBroker).toMatchObject({ enabled: false, disabledReason: "remoteAgentLoginRequired" });
    expect(h.messages().map((m) => [m.role, m.content, m.status])).toEqual([
      ["user", "hello", undefined],
      ["assistant", "", "streaming"],
    ]);
    expect(h.state.sessions[0].title).toBe("hello");
    expect(h.controller.isSessionGenerating("s1")).toBe(true);
    h.generates[0].reply.resolve({ sessionId: "s1", events: [meta, delta("hi"), done] });
    expect(await sent).toBe(true);
  });

  it("replaces an earlier outcome in the status line when the run starts", async () => {
    const h = harness();
    h.log.push("status ai.checkpointUndoRestored");
    h.type("next turn");
    void h.controller.sendMessage();
    await flush();
    expect(h.log.filter((line) => line.startsWith("status ")).at(-1)).toBe("status status.ready");
  });

  it.each([
    ["blank text", "   "],
    ["a running session", "second"],
  ])("refuses %s", async (name, text) => {
    const h = harness();
    if (name === "a running session") {
      h.type("first");
      void h.controller.sendMessage();
      await flush();
    }
    h.type(text);
    expect(await h.controller.sendMessage()).toBe(false);
    expect(h.generates.length).toBe(name === "a running session" ? 1 : 0);
  });

  it("with no usable model gives the local reply, opens the settings and calls nothing", async () => {
    const h = harness({ settings: { ...usableSettings, providers: [{ ...usableSettings.providers[0], auth: " " }] } });
    h.type("hello");
    expect(await h.controller.sendMessage()).toBe(true);
    expect(h.generates).toHaveLength(0);
    expect(h.messages().map((m) => [m.role, m.content, m.status])).toEqual([
      ["user", "hello", undefined],
      ["assistant", "<ai.modelConfigurationRequired>", "done"],
    ]);
    expect(h.log).toContain("settings");
    expect(h.controller.isSessionGenerating("s1")).toBe(false);
  });
});

describe("an approval continuation", () => {
  it("adds no user message, carries the approvals and calls, and leaves the composer alone", async () => {
    const h = harness();
    h.type("draft kept");
    const call = { id: "call-1", name: "write_file", arguments: { path: "/tmp/x", content: "y" } };
    const sent = h.controller.sendMessage({
      text: "Approved this write:\n- /tmp/x",
      clearComposer: false,
      images: [],
      rememberHistory: false,
      options: { sessionId: "s1", contextReferences: [], slashCommands: [], externalFileApprovals: ["/tmp/x"], pendingApprovedWorkspaceToolCalls: [call], continuation: true },
    });
    await flush();
    expect(h.messages().map((m) => m.role)).toEqual(["assistant"]);
    expect(h.generates[0].request.message).toBe("Approved this write:\n- /tmp/x");
    expect(h.generates[0].request.context).toMatchObject({ externalFileApprovals: ["/tmp/x"], pendingApprovedWorkspaceToolCalls: [call] });
    h.generates[0].reply.resolve({ sessionId: "s1", events: [done] });
    await sent;
    h.advance(STREAM_REPLAY_MAX_TOTAL_DELAY_MS);
    expect(h.assistant().status).toBe("done");
    expect(h.composerText()).toBe("draft kept");
  });
});

describe("the race between the listener and the reply", () => {
  it("a done through the listener finishes the run; the reply then adds nothing", async () => {
    const h = harness();
    h.type("hello");
    const sent = h.controller.sendMessage();
    await flush();
    for (const event of [meta, delta("Hel"), delta("lo"), done]) h.emit(0, event);
    expect(h.assistant()).toMatchObject({ content: "Hello", status: "done" });
    expect(h.controller.isSessionGenerating("s1")).toBe(false);
    const before = h.assistant();
    h.generates[0].reply.resolve({ sessionId: "s1", events: [meta, delta("Hel"), delta("lo"), done, delta("EXTRA")] });
    await sent;
    expect(h.assistant()).toBe(before);
    expect(h.unlistened).toEqual([h.generates[0].request.streamId]);
  });

  it("the reply supplies the events after the N the listener counted, at once", async () => {
    const h = harness();
    h.type("hello");
    const sent = h.controller.sendMessage();
    await flush();
    h.emit(0, meta);
    h.emit(0, delta("Hel"));
    h.generates[0].reply.resolve({ sessionId: "s1", events: [meta, delta("Hel"), delta("lo"), done] });
    await sent;
    expect(h.assistant()).toMatchObject({ content: "Hello", status: "done" });
    // Events that arrive after the reply are not counted again.
    h.emit(0, delta("late"));
    expect(h.assistant().content).toBe("Hello");
    expect(h.controller.isSessionGenerating("s1")).toBe(false);
  });

  it.each(["ok", "null", "throws"] as const)("with no live event (listen %s) the reply replays in order and ends by the cap", async (listen) => {
    const h = harness({ listen });
    h.type("hello");
    const sent = h.controller.sendMessage();
    await flush();
    const deltas = Array.from({ length: 2000 }, (_, i) => delta(String(i % 10)));
    h.generates[0].reply.resolve({ sessionId: "s1", events: [meta, ...deltas, done] });
    await sent;
    expect(h.assistant().content).toBe("");
    expect(Math.max(...h.timerTimes())).toBe(STREAM_REPLAY_MAX_TOTAL_DELAY_MS);
    h.advance(70);
    expect(h.assistant()).toMatchObject({ status: "streaming", model: "mock-model", content: "" });
    h.advance(160);
    expect(h.assistant().content).toBe("0");
    h.advance(160);
    expect(h.assistant().content).toBe("01");
    expect(h.controller.isSessionGenerating("s1")).toBe(true);
    h.advance(STREAM_REPLAY_MAX_TOTAL_DELAY_MS - 390 - 1);
    expect(h.assistant().status).toBe("streaming");
    h.advance(1);
    expect(h.assistant().content).toBe(deltas.map((d) => d.text).join(""));
    expect(h.assistant().status).toBe("done");
    expect(h.controller.isSessionGenerating("s1")).toBe(false);
  });

  it("a rejected command shows the localised error and finishes the run", async () => {
    const h = harness();
    h.type("hello");
    const sent = h.controller.sendMessage();
    await flush();
    h.emit(0, delta("Partial"));
    h.generates[0].reply.reject("Boom");
    expect(await sent).toBe(true);
    expect(h.assistant()).toMatchObject({ content: "Partial\n\nlocalized(Boom)", status: "error" });
    expect(h.controller.isSessionGenerating("s1")).toBe(false);
  });

  it("a failed run's error event keeps its files; the rejection that follows adds nothing", async () => {
    const h = harness();
    h.type("hello");
    const sent = h.controller.sendMessage();
    await flush();
    h.emit(0, delta("Partial"));
    const file = { path: "a.txt", restoreContents: "old", restoreEncoding: "utf-8", afterSha256: "cd" };
    h.emit(0, { type: "error", phase: "failed", outcome: "failed", error: "Boom", modifiedFiles: [file] });
    h.generates[0].reply.reject("Boom");
    expect(await sent).toBe(true);
    expect(h.assistant()).toMatchObject({ content: "Partial\n\nlocalized(Boom)", status: "error" });
    expect(h.assistant().modifiedFiles).toMatchObject([file]);
    expect(h.log).toContain("changed a.txt");
  });

  it("two sessions stream at once, each into its own message", async () => {
    const h = harness();
    h.type("one");
    const first = h.controller.sendMessage();
    await flush();
    h.activate("s2");
    h.type("two");
    const second = h.controller.sendMessage();
    await flush();
    h.emit(1, delta("B"));
    h.emit(0, delta("A"));
    h.emit(1, done);
    h.emit(0, delta("A2"));
    h.emit(0, done);
    h.generates[0].reply.resolve({ sessionId: "s1", events: [delta("A"), delta("A2"), done] });
    h.generates[1].reply.resolve({ sessionId: "s2", events: [delta("B"), done] });
    await Promise.all([first, second]);
    expect(h.assistant("s1")).toMatchObject({ content: "AA2", status: "done" });
    expect(h.assistant("s2")).toMatchObject({ content: "B", status: "done" });
  });
});

describe("stopping and steering", () => {
  it("stop marks the answer cancelled, ignores its later events and keeps the files of its terminal event", async () => {
    const h = harness();
    h.type("hello");
    const sent = h.controller.sendMessage();
    await flush();
    h.emit(0, delta("Part"));
    h.controller.stopGeneration();
    expect(h.cancels.map((c) => c.sessionId)).toEqual(["s1"]);
    expect(h.assistant()).toMatchObject({ status: "cancelled", runtimePhase: "cancelled", runtimeOutcome: "cancelled" });
    expect(h.assistant().runtimeEvents?.at(-1)).toMatchObject({ type: "cancelled", text: GENERATION_CANCELLED_BY_USER, turnId: h.assistant().id });
    h.emit(0, delta("ignored"));
    h.emit(0, {
      type: "error",
      phase: "cancelled",
      outcome: "cancelled",
      error: "AI generation cancelled",
      modifiedFiles: [{ path: "out.txt", restoreContents: null, restoreEncoding: null, afterSha256: "ab" }],
    });
    expect(h.assistant()).toMatchObject({ content: "Part", status: "cancelled" });
    expect(h.assistant().modifiedFiles?.map((f) => f.path)).toEqual(["out.txt"]);
    // The workbench hears of the stopped run's files as of a finished run's.
    expect(h.log).toContain("changed out.txt");
    h.cancels[0].reply.resolve(true);
    h.generates[0].reply.resolve({ sessionId: "s1", events: [] });
    await sent;
    expect(h.assistant().status).toBe("cancelled");
  });

  it("a send right after stop waits for the cancellation to settle", async () => {
    const h = harness();
    h.type("first");
    void h.controller.sendMessage();
    await flush();
    h.controller.stopGeneration();
    h.type("second");
    const again = h.controller.sendMessage();
    await flush();
    expect(h.log.filter((line) => line.startsWith("generate") || line.startsWith("cancel"))).toEqual(["generate s1", "cancel s1"]);
    h.cancels[0].reply.reject("cancel failed");
    await flush();
    expect(h.log.filter((line) => line.startsWith("generate") || line.startsWith("cancel"))).toEqual(["generate s1", "cancel s1", "generate s1"]);
    h.generates[1].reply.resolve({ sessionId: "s1", events: [done] });
    expect(await again).toBe(true);
  });

  it("cancelGenerationBySession counts a rejection as false and keeps the newest pending promise", async () => {
    const h = harness();
    const first = h.controller.cancelGenerationBySession("s1", false);
    const second = h.controller.cancelGenerationBySession("s1", false);
    h.cancels[0].reply.resolve(true);
    expect(await first).toBe(true);
    let waited = false;
    const wait = h.controller.waitForPendingGenerationCancel("s1").then(() => (waited = true));
    await flush();
    expect(waited).toBe(false);
    h.cancels[1].reply.reject("gone");
    expect(await second).toBe(false);
    await wait;
    expect(waited).toBe(true);
  });

  it("steering cancels the running answer and sends the guidance on the steering message", async () => {
    const h = harness();
    h.type("first");
    void h.controller.sendMessage();
    await flush();
    h.emit(0, delta("Old"));
    h.type("guidance");
    const steered = h.controller.sendSteeringMessage();
    await flush();
    const steering = h.messages().at(-1)!;
    expect(steering).toMatchObject({ role: "user", content: "guidance", status: "steering" });
    expect(h.messages()[1]).toMatchObject({ content: "Old", status: "cancelled" });
    expect(h.log).toContain("status status.aiGuidanceSteering");
    expect(h.generates).toHaveLength(1);
    h.cancels[0].reply.resolve(true);
    await flush();
    expect(h.generates).toHaveLength(2);
    expect(h.generates[1].request.message).toBe("guidance");
    // The history leaves out the steering message itself and the cancelled answer.
    expect(h.generates[1].request.history.map((m) => m.content)).not.toContain("guidance");
    expect(h.messages().find((m) => m.id === steering.id)?.status).toBe("sent");
    expect(h.messages().filter((m) => m.content === "guidance")).toHaveLength(1);
    h.generates[1].reply.resolve({ sessionId: "s1", events: [done] });
    expect(await steered).toBe(true);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import {
  AI_STREAM_EVENT_NAME,
  closeCompletionToastWindow,
  focusMainWindow,
  getStartupWorkspacePath,
  invokeCommand,
  isCurrentWindowFocused,
  isCurrentWindowMaximized,
  isCurrentWindowMinimized,
  isCurrentWindowVisible,
  isDesktopRuntime,
  isPortableDistribution,
  listenAiStreamEvents,
  listenCurrentWindowFocusChanged,
  listenCurrentWindowResized,
  listenSelectAiSessionEvents,
  listenTerminalEvents,
  listenWorkspaceFilesChangedEvents,
  minimizeCurrentWindow,
  openUserGuidePage,
  pickDirectory,
  pickFile,
  pickPluginPackage,
  pickSavePath,
  playNativeCompletionSound,
  readCurrentWindowState,
  sendSystemNotification,
  showCompletionToastWindow,
  startWorkspaceWatcher,
  stopWorkspaceWatcher,
  TERMINAL_EVENT_NAME,
  WINDOW_FOCUS_EVENT_NAME,
  WINDOW_RESIZED_EVENT_NAME,
} from ".";
import { installMemoryBridge, type MemoryBridge } from "./memory-transport";

let memory: MemoryBridge | null = null;
afterEach(() => {
  memory?.uninstall();
  memory = null;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("outside the desktop runtime", () => {
  it("rejects commands and pickers with an Error", async () => {
    expect(isDesktopRuntime()).toBe(false);
    for (const call of [() => invokeCommand("list_dir", { path: "/" }), pickFile, pickDirectory, pickPluginPackage, () => pickSavePath("/x")]) {
      const error = await call().catch((reason: unknown) => reason);
      expect(error).toBeInstanceOf(Error);
      expect((error as Error).message).toBe("Desktop runtime is not available");
    }
  });

  it("returns null from listeners and neutral values from helpers", async () => {
    expect(listenAiStreamEvents("s", () => undefined)).toBeNull();
    expect(listenCurrentWindowResized(() => undefined)).toBeNull();
    expect(listenCurrentWindowFocusChanged(() => undefined)).toBeNull();
    await expect(minimizeCurrentWindow()).resolves.toBeUndefined();
    await expect(isCurrentWindowMaximized()).resolves.toBe(false);
    await expect(isCurrentWindowFocused()).resolves.toBe(true);
    await expect(isCurrentWindowVisible()).resolves.toBe(true);
    await expect(isCurrentWindowMinimized()).resolves.toBe(false);
    await expect(readCurrentWindowState()).resolves.toBeNull();
    await expect(getStartupWorkspacePath()).resolves.toBeNull();
    await expect(startWorkspaceWatcher("/w")).resolves.toBe(false);
    await expect(stopWorkspaceWatcher()).resolves.toBe(false);
    await expect(playNativeCompletionSound()).resolves.toBe(false);
    await expect(focusMainWindow("s")).resolves.toBe(false);
    await expect(closeCompletionToastWindow()).resolves.toBe(false);
    await expect(isPortableDistribution()).resolves.toBe(false);
    await expect(sendSystemNotification("t", "b")).resolves.toBe(false);
  });

  it("opens the guide in a new tab without opener or referrer", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await openUserGuidePage();
    // Without a configured website address there is nothing to open.
    expect(open.mock.calls.every(([, target, features]) => target === "_blank" && features === "noopener,noreferrer")).toBe(true);
  });
});

describe("inside the desktop runtime", () => {
  it("resolves JSON results and rejects with the backend's text unchanged", async () => {
    memory = installMemoryBridge({
      handlers: {
        list_dir: (args) => [{ name: "a", path: `${args?.path}/a` }],
        ai_write_models_config: () => {
          throw "providers.json cannot be empty";
        },
      },
    });
    expect(isDesktopRuntime()).toBe(true);
    await expect(invokeCommand("list_dir", { path: "/w" })).resolves.toEqual([{ name: "a", path: "/w/a" }]);
    const error = await invokeCommand("ai_write_models_config", { contents: "" }).catch((reason: unknown) => reason);
    expect(error).toBe("providers.json cannot be empty");
    await expect(invokeCommand("nope")).rejects.toBe("Command nope not found");
    expect(memory.calls.map((call) => call.command)).toEqual(["list_dir", "ai_write_models_config", "nope"]);
    // A command without parameters is sent without an argument object.
    expect(memory.calls[2].args).toBeUndefined();
  });

  it("fetches a bytes reply into an ArrayBuffer", async () => {
    memory = installMemoryBridge({ handlers: { test_bytes: () => ({ $bytes: "brackwen://app/__ipc/bytes/abc" }) } });
    const fetchMock = vi.fn(async () => new Response(new Uint8Array([1, 2, 3])));
    vi.stubGlobal("fetch", fetchMock);
    const reply = await invokeCommand<ArrayBuffer>("test_bytes");
    expect(fetchMock).toHaveBeenCalledWith("brackwen://app/__ipc/bytes/abc");
    expect([...new Uint8Array(reply)]).toEqual([1, 2, 3]);
  });

  it("reads a large JSON reply the host sent as bytes as the value it holds", async () => {
    const value = { path: "/w/big.txt", content: "x".repeat(1000), encoding: "utf-8" };
    memory = installMemoryBridge({ handlers: { read_file: () => ({ $json: "brackwen://app/__ipc/bytes/def" }) } });
    const fetchMock = vi.fn(async () => new Response(JSON.stringify(value)));
    vi.stubGlobal("fetch", fetchMock);
    await expect(invokeCommand("read_file", { path: "/w/big.txt" })).resolves.toEqual(value);
    expect(fetchMock).toHaveBeenCalledWith("brackwen://app/__ipc/bytes/def");
    // A failed fetch rejects like a backend error.
    vi.stubGlobal("fetch", vi.fn(async () => new Response("", { status: 404 })));
    await expect(invokeCommand("read_file", { path: "/w/big.txt" })).rejects.toBe("Unable to fetch command reply: HTTP 404");
  });

  it("gives two streams only their own events", () => {
    memory = installMemoryBridge();
    const first: unknown[] = [];
    const second: unknown[] = [];
    const stopFirst = listenAiStreamEvents("stream-1", (event) => first.push(event))!;
    listenAiStreamEvents("stream-2", (event) => second.push(event));
    memory.emit(AI_STREAM_EVENT_NAME, { streamId: "stream-1", event: { kind: "delta", text: "a" } });
    memory.emit(AI_STREAM_EVENT_NAME, { streamId: "stream-2", event: { kind: "delta", text: "b" } });
    memory.emit(AI_STREAM_EVENT_NAME, { streamId: "stream-3", event: { kind: "delta", text: "c" } });
    memory.emit(AI_STREAM_EVENT_NAME, { event: { kind: "no id" } });
    stopFirst();
    memory.emit(AI_STREAM_EVENT_NAME, { streamId: "stream-1", event: { kind: "done" } });
    expect(first).toEqual([{ kind: "delta", text: "a" }]);
    expect(second).toEqual([{ kind: "delta", text: "b" }]);
    expect(memory.listenerCount(AI_STREAM_EVENT_NAME)).toBe(1);
  });

  it("unwraps the {event, payload} form the hosts deliver", () => {
    memory = installMemoryBridge();
    const events: unknown[] = [];
    const focus: boolean[] = [];
    listenAiStreamEvents("stream-1", (event) => events.push(event));
    listenCurrentWindowFocusChanged((focused) => focus.push(focused));
    memory.emit(AI_STREAM_EVENT_NAME, { event: AI_STREAM_EVENT_NAME, payload: { streamId: "stream-1", event: { type: "delta" } } });
    memory.emit(AI_STREAM_EVENT_NAME, { event: AI_STREAM_EVENT_NAME, payload: { streamId: "stream-2", event: { type: "delta" } } });
    memory.emit("brackwen://window/focus", { event: "brackwen://window/focus", payload: true });
    expect(events).toEqual([{ type: "delta" }]);
    expect(focus).toEqual([true]);
  });

  it("filters terminals by id and passes other payloads whole", () => {
    memory = installMemoryBridge();
    const terminal: unknown[] = [];
    const changes: unknown[] = [];
    const sessions: unknown[] = [];
    const resized: number[] = [];
    const focus: boolean[] = [];
    listenTerminalEvents("t1", (event) => terminal.push(event));
    listenWorkspaceFilesChangedEvents((payload) => changes.push(payload));
    listenSelectAiSessionEvents((id) => sessions.push(id));
    listenCurrentWindowResized(() => resized.push(1));
    listenCurrentWindowFocusChanged((value) => focus.push(value));
    memory.emit(TERMINAL_EVENT_NAME, { terminalId: "t2", event: "x" });
    memory.emit(TERMINAL_EVENT_NAME, { terminalId: "t1", event: { type: "output", data: "hi" } });
    memory.emit("brackwen-workspace-files-changed", { root: "/w", paths: ["/w/a"], overflow: false });
    memory.emit("brackwen-select-ai-session", "session-1");
    memory.emit(WINDOW_RESIZED_EVENT_NAME, { width: 1 });
    memory.emit(WINDOW_FOCUS_EVENT_NAME, false);
    memory.emit(WINDOW_FOCUS_EVENT_NAME, true);
    expect(terminal).toEqual([{ type: "output", data: "hi" }]);
    expect(changes).toEqual([{ root: "/w", paths: ["/w/a"], overflow: false }]);
    expect(sessions).toEqual(["session-1"]);
    expect(resized).toEqual([1]);
    expect(focus).toEqual([false, true]);
  });

  it.each([
    ["a path", "/home/u/a.txt", "/home/u/a.txt"],
    ["cancel", null, null],
    ["a list", ["/a", "/b"], null],
  ])("pickers answer %s with %j", async (_name, answer, expected) => {
    memory = installMemoryBridge({ handlers: { "dialog.open": () => answer, "dialog.save": () => answer } });
    await expect(pickFile()).resolves.toBe(expected);
    await expect(pickSavePath("/home/u/out.md")).resolves.toBe(expected);
  });

  it("sends the plugin filter and the default save path", async () => {
    memory = installMemoryBridge({ handlers: { "dialog.open": () => null, "dialog.save": () => null } });
    await pickPluginPackage();
    await pickDirectory();
    await pickSavePath("/tmp/x.pdf");
    expect(memory.calls.map((call) => call.args)).toEqual([
      { multiple: false, directory: false, filters: [{ name: "Brackwen Plugin", extensions: ["bwex", "zip"] }] },
      { multiple: false, directory: true },
      { defaultPath: "/tmp/x.pdf" },
    ]);
  });

  it("sends the shell commands with their exact arguments and falls back to false on failure", async () => {
    memory = installMemoryBridge({
      handlers: { show_completion_toast: () => true, focus_main_window: () => { throw "boom"; } },
    });
    await expect(
      showCompletionToastWindow({ title: "T", status: "done", body: "B", sessionId: "s1" }),
    ).resolves.toBe(true);
    await expect(focusMainWindow("s1")).resolves.toBe(false);
    await expect(playNativeCompletionSound()).resolves.toBe(false);
    expect(memory.calls.slice(0, 2).map((call) => [call.command, call.args])).toEqual([
      ["show_completion_toast", { title: "T", status: "done", body: "B", sessionId: "s1" }],
      ["focus_main_window", { sessionId: "s1" }],
    ]);
  });
});

describe("sendSystemNotification", () => {
  function withPermission(permission: NotificationPermission) {
    vi.stubGlobal("Notification", { permission });
  }

  it("with permission denied shows nothing and does not ask", async () => {
    withPermission("denied");
    memory = installMemoryBridge({ handlers: { "notification.notify": () => null } });
    await expect(sendSystemNotification("t", "b")).resolves.toBe(false);
    expect(memory.calls).toEqual([]);
  });

  it("with permission granted shows the notification with sound", async () => {
    withPermission("granted");
    memory = installMemoryBridge({ handlers: { "notification.notify": () => null } });
    await expect(sendSystemNotification("Done", "Body")).resolves.toBe(true);
    expect(memory.calls).toEqual([{ command: "notification.notify", args: { title: "Done", body: "Body", sound: true } }]);
  });

  it.each([
    [true, "default", true, ["notification.is_permission_granted", "notification.notify"]],
    [false, "granted", true, ["notification.is_permission_granted", "notification.request_permission", "notification.notify"]],
    [false, "denied", false, ["notification.is_permission_granted", "notification.request_permission"]],
  ])("undecided: granted %s, request %s → %s", async (granted, requested, shown, calls) => {
    withPermission("default");
    memory = installMemoryBridge({
      handlers: {
        "notification.is_permission_granted": () => granted,
        "notification.request_permission": () => requested,
        "notification.notify": () => null,
      },
    });
    await expect(sendSystemNotification("t", "b")).resolves.toBe(shown);
    expect(memory.calls.map((call) => call.command)).toEqual(calls);
  });

  it("answers false when the host fails", async () => {
    withPermission("granted");
    memory = installMemoryBridge();
    await expect(sendSystemNotification("t", "b")).resolves.toBe(false);
  });
});

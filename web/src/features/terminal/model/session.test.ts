import { describe, expect, it } from "vitest";
import { fillPlaceholders } from "../../../shared/i18n/model/translate";
import { createTerminalSession, TERMINAL_SPAWN_TIMEOUT_MS, type TerminalSnapshot } from "./session";

type Deferred = { resolve: (value: unknown) => void; reject: (error: unknown) => void };

const TEXTS: Record<string, string> = {
  "terminal.starting": "Starting terminal...",
  "terminal.exited": "Exited",
  "terminal.exitedWithCode": "Exited with code {code}",
};

/** A session over a backend whose every call waits until the test settles it. */
function harness({ visible = true } = {}) {
  const timers: { run: () => void; ms: number; cancelled: boolean }[] = [];
  const calls: { command: string; args: unknown[]; settle: Deferred }[] = [];
  const call =
    (command: string) =>
    (...args: unknown[]) =>
      new Promise((resolve, reject) => calls.push({ command, args, settle: { resolve, reject } }));
  const listeners = new Set<(terminalId: string, event: unknown) => void>();
  let unlistened = 0;
  const emit = (terminalId: string, event: unknown) => [...listeners].forEach((handler) => handler(terminalId, event));
  const screen = { text: "", resets: 0, clears: 0, focused: 0 };
  const snapshots: TerminalSnapshot[] = [];
  const statuses: unknown[] = [];
  const frames: (() => void)[] = [];
  const session = createTerminalSession({
    screen: {
      reset: () => {
        screen.resets += 1;
        screen.text = "";
      },
      write: (text) => {
        screen.text += text;
      },
      fit: () => ({ cols: 80, rows: 24 }),
      focus: () => {
        screen.focused += 1;
      },
      clear: () => {
        screen.clears += 1;
      },
    },
    backend: {
      spawn: call("terminal_spawn"),
      write: call("terminal_write"),
      resize: call("terminal_resize"),
      kill: call("terminal_kill"),
      listen: (handler) => {
        listeners.add(handler);
        return () => {
          unlistened += 1;
          listeners.delete(handler);
        };
      },
    },
    translate: (key, params) => fillPlaceholders(TEXTS[key] ?? key, params),
    localizeError: (error) => (error instanceof Error ? error.message : String(error)),
    onSnapshot: (snapshot) => snapshots.push(snapshot),
    onStatus: (status) => statuses.push(status),
    isVisible: () => visible,
    nextFrame: (run) => void frames.push(run),
    setTimer: (run, ms) => {
      const timer = { run, ms, cancelled: false };
      timers.push(timer);
      return () => {
        timer.cancelled = true;
      };
    },
  });
  const pending = (command: string) => calls.filter((entry) => entry.command === command);
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  const spawned = async (terminalId: string, index = 0) => {
    pending("terminal_spawn")[index].settle.resolve({ terminalId, cwd: "/work", shell: "/bin/bash", processId: 42 });
    await flush();
  };
  return { session, calls, pending, listeners, emit, unlistenedCount: () => unlistened, screen, snapshots, statuses, frames, flush, spawned, timers };
}

const state = (h: ReturnType<typeof harness>) => h.session.snapshot().runState;

describe("terminal session", () => {
  it("starts in the workspace, listens to its own terminal and fits and focuses on the next frame", async () => {
    const h = harness();
    h.session.start("/work");
    expect(state(h)).toBe("starting");
    expect(h.screen.text).toBe("Starting terminal...");
    expect(h.pending("terminal_spawn")[0].args).toEqual([{ cwd: "/work", cols: 80, rows: 24 }]);
    await h.spawned("terminal-1");
    expect(h.session.snapshot()).toEqual({
      runState: "running",
      exitText: "",
      terminalInfo: { terminalId: "terminal-1", cwd: "/work", shell: "/bin/bash", processId: 42 },
    });
    expect(h.statuses).toContainEqual({ type: "translation", key: "status.terminalStarted" });
    expect(h.listeners.size).toBe(1);
    h.frames.forEach((run) => run());
    expect(h.screen.focused).toBe(1);
    expect(h.pending("terminal_resize")[0].args).toEqual(["terminal-1", 80, 24]);
  });

  it("keeps what its shell prints before the spawn reply and drops other terminals' events", async () => {
    const h = harness();
    h.session.start("/work");
    h.emit("terminal-9", { type: "output", data: "other " });
    h.emit("terminal-1", { type: "output", data: "prompt$ " });
    expect(h.screen.text).toBe("Starting terminal...");
    await h.spawned("terminal-1");
    expect(h.screen.text).toBe("Starting terminal...\r\nprompt$ ");
    h.emit("terminal-1", { type: "output", data: "ls" });
    expect(h.screen.text.endsWith("prompt$ ls")).toBe(true);
  });

  it("leaves out the folder without a workspace", () => {
    const h = harness();
    h.session.start(null);
    expect(h.pending("terminal_spawn")[0].args).toEqual([{ cols: 80, rows: 24 }]);
  });

  it("kills a terminal whose spawn replies after the session was discarded", async () => {
    const h = harness();
    h.session.start("/work");
    h.session.dispose();
    await h.spawned("terminal-late");
    expect(h.pending("terminal_kill").map((entry) => entry.args)).toEqual([["terminal-late"]]);
    expect(h.listeners.size).toBe(0);
    expect(state(h)).toBe("starting");
  });

  it("kills the first terminal when a restart overtakes its spawn", async () => {
    const h = harness();
    h.session.start("/work");
    h.session.restart("/work");
    await h.spawned("terminal-old", 0);
    await h.spawned("terminal-new", 1);
    expect(h.pending("terminal_kill").map((entry) => entry.args)).toEqual([["terminal-old"]]);
    expect(h.session.snapshot().terminalInfo?.terminalId).toBe("terminal-new");
  });

  it.each([
    ["exit with a code", { type: "exit", exitCode: 0, success: true }, "exited", "Exited with code 0", "status.terminalExited"],
    ["exit with code 3", { type: "exit", exitCode: 3, success: false }, "exited", "Exited with code 3", "status.terminalExited"],
    ["exit without a code", { type: "exit", exitCode: null, success: false }, "exited", "Exited", "status.terminalExited"],
    ["an error", { type: "error", message: "read failed" }, "error", "read failed", "status.terminalError"],
  ])("shows %s", async (_name, event, runState, exitText, status) => {
    const h = harness();
    h.session.start("/work");
    await h.spawned("terminal-1");
    h.emit("terminal-2", { type: "output", data: "not mine" });
    h.emit("terminal-1", { type: "output", data: "$ " });
    h.emit("terminal-1", event);
    expect(h.session.snapshot()).toMatchObject({ runState, exitText });
    expect(h.screen.text.endsWith(`$ \r\n${exitText}`)).toBe(true);
    expect(h.statuses.at(-1)).toEqual({ type: "translation", key: status });
    expect(h.screen.text).not.toContain("not mine");
    expect(h.listeners.size).toBe(0);
  });

  it("sends keys while running and turns a failed write into an error on screen", async () => {
    const h = harness();
    h.session.input("ignored before start");
    h.session.start("/work");
    await h.spawned("terminal-1");
    h.session.input("ls\r");
    expect(h.pending("terminal_write")[0].args).toEqual(["terminal-1", "ls\r"]);
    h.pending("terminal_write")[0].settle.reject(new Error("Terminal not found: terminal-1"));
    await h.flush();
    expect(h.session.snapshot()).toMatchObject({ runState: "error", exitText: "Terminal not found: terminal-1" });
    expect(h.screen.text.endsWith("\r\nTerminal not found: terminal-1")).toBe(true);
    expect(h.statuses.at(-1)).toEqual({ type: "error", text: "Terminal not found: terminal-1" });
    h.session.input("more");
    expect(h.pending("terminal_write")).toHaveLength(1);
  });

  it("sends keys typed during a write together after it, in order", async () => {
    const h = harness();
    h.session.start("/work");
    await h.spawned("terminal-1");
    h.session.input("e");
    h.session.input("c");
    h.session.input("ho");
    expect(h.pending("terminal_write").map((entry) => entry.args)).toEqual([["terminal-1", "e"]]);
    h.pending("terminal_write")[0].settle.resolve(true);
    await h.flush();
    expect(h.pending("terminal_write").map((entry) => entry.args)).toEqual([
      ["terminal-1", "e"],
      ["terminal-1", "cho"],
    ]);
    h.pending("terminal_write")[1].settle.resolve(true);
    await h.flush();
    h.session.input("\r");
    expect(h.pending("terminal_write").at(-1)?.args).toEqual(["terminal-1", "\r"]);
  });

  it("reports a failed spawn on screen and in the status line", async () => {
    const h = harness();
    h.session.start("/missing");
    h.pending("terminal_spawn")[0].settle.reject(new Error("no such folder"));
    await h.flush();
    expect(h.session.snapshot()).toMatchObject({ runState: "error", exitText: "no such folder", terminalInfo: null });
    expect(h.screen.text).toBe("Starting terminal...\r\nno such folder");
    expect(h.statuses).toEqual([{ type: "error", text: "no such folder" }]);
  });

  it("restarts in the same session: the old shell killed, its late events ignored, a new spawn in the new folder", async () => {
    const h = harness();
    h.session.start("/work");
    await h.spawned("terminal-1");
    const [oldListener] = h.listeners;
    h.session.restart("/other");
    expect(h.pending("terminal_kill")[0].args).toEqual(["terminal-1"]);
    h.pending("terminal_kill")[0].settle.reject(new Error("already gone"));
    expect(h.unlistenedCount()).toBe(1);
    expect(h.pending("terminal_spawn")[1].args).toEqual([{ cwd: "/other", cols: 80, rows: 24 }]);
    oldListener?.("terminal-1", { type: "exit", exitCode: 1, success: false });
    expect(state(h)).toBe("starting");
    await h.spawned("terminal-2", 1);
    expect(state(h)).toBe("running");
  });

  it("sends sizes only while running and ignores their failures", async () => {
    const h = harness({ visible: false });
    h.session.sendSize(100, 30);
    h.session.start("/work");
    h.session.sendSize(100, 30);
    expect(h.pending("terminal_resize")).toHaveLength(0);
    await h.spawned("terminal-1");
    h.frames.forEach((run) => run());
    expect(h.screen.focused).toBe(0);
    h.session.sendSize(100, 30);
    h.pending("terminal_resize")[0].settle.reject(new Error("gone"));
    await h.flush();
    expect(h.pending("terminal_resize").map((entry) => entry.args)).toEqual([["terminal-1", 100, 30]]);
    expect(state(h)).toBe("running");
  });

  it("clears the screen and, once disposed, kills once and starts no more", async () => {
    const h = harness();
    h.session.start("/work");
    await h.spawned("terminal-1");
    h.session.clear();
    expect(h.screen.clears).toBe(1);
    h.session.dispose();
    h.session.dispose();
    h.session.start("/work");
    expect(h.pending("terminal_kill").map((entry) => entry.args)).toEqual([["terminal-1"]]);
    expect(h.pending("terminal_spawn")).toHaveLength(1);
  });
});

describe("terminal session snapshots", () => {
  it("are reported in order from starting to running", async () => {
    const h = harness();
    h.session.start("/work");
    await h.spawned("terminal-1");
    expect(h.snapshots.map((snapshot) => snapshot.runState)).toEqual(["starting", "running"]);
  });

  it("ends a spawn that never answers with an error, and kills the terminal of a reply that comes after", async () => {
    const h = harness();
    h.session.start("/work");
    expect(h.timers).toHaveLength(1);
    expect(h.timers[0].ms).toBe(TERMINAL_SPAWN_TIMEOUT_MS);
    h.timers[0].run();
    expect(state(h)).toBe("error");
    expect(h.session.snapshot().exitText).toBe("terminal.spawnTimedOut");
    expect(h.screen.text).toBe("Starting terminal...\r\nterminal.spawnTimedOut");
    expect(h.statuses).toEqual([{ type: "translation", key: "terminal.spawnTimedOut", params: { seconds: 15 } }]);
    expect(h.listeners.size).toBe(0);
    await h.spawned("terminal-late");
    expect(h.pending("terminal_kill").map((entry) => entry.args)).toEqual([["terminal-late"]]);
    expect(state(h)).toBe("error");
    // Restart tries again, with a watch of its own.
    h.session.restart("/work");
    await h.spawned("terminal-2", 1);
    expect(state(h)).toBe("running");
    expect(h.timers[1].cancelled).toBe(true);
  });

  it("stops watching once the spawn answers, fails, or the session goes", async () => {
    const answered = harness();
    answered.session.start(null);
    await answered.spawned("terminal-1");
    expect(answered.timers[0].cancelled).toBe(true);
    const failed = harness();
    failed.session.start(null);
    failed.pending("terminal_spawn")[0].settle.reject("Terminal cwd is not a directory");
    await failed.flush();
    expect(failed.timers[0].cancelled).toBe(true);
    const gone = harness();
    gone.session.start(null);
    gone.session.dispose();
    expect(gone.timers[0].cancelled).toBe(true);
  });
});

// One terminal tab's session, without React: it starts a shell through the
// backend, carries keys and sizes to it, shows its events on the emulator and
// reports its state to the panel. The React component owns the emulator and
// hands it in through `TerminalScreen`.

import { i18nMessage, errorI18nMessage, errorText, type StatusMessage, type MessageParams } from "../../../shared/i18n/model/translate";

export type TerminalRunState = "starting" | "running" | "exited" | "error";
export type TerminalInfo = { terminalId: string; cwd: string; shell: string; processId: number | null };
export type TerminalSnapshot = { runState: TerminalRunState; terminalInfo: TerminalInfo | null; exitText: string };

/** What a session needs of the emulator. */
export type TerminalScreen = {
  reset: () => void;
  write: (text: string) => void;
  /** Fits the emulator to its container and returns its size. */
  fit: () => { cols: number; rows: number };
  focus: () => void;
  clear: () => void;
};

/** The backend's terminal commands and the session's event subscription. */
export type TerminalBackend = {
  spawn: (request: { cwd?: string; cols: number; rows: number }) => Promise<unknown>;
  write: (terminalId: string, data: string) => Promise<unknown>;
  resize: (terminalId: string, cols: number, rows: number) => Promise<unknown>;
  kill: (terminalId: string) => Promise<unknown>;
  /** Every terminal's events: a shell may print before its spawn reply arrives. */
  listen: (handler: (terminalId: string, event: unknown) => void) => (() => void) | null;
};

export type TerminalSessionHooks = {
  screen: TerminalScreen;
  backend: TerminalBackend;
  translate: (key: string, params?: MessageParams) => string;
  localizeError: (error: unknown) => string;
  onSnapshot: (snapshot: TerminalSnapshot) => void;
  onStatus: (status: StatusMessage) => void;
  /** Whether this session's tab is the one shown. */
  isVisible: () => boolean;
  nextFrame: (run: () => void) => void;
  /** Runs `run` after `ms` unless the returned function cancels it (default: the window's timer). */
  setTimer?: (run: () => void, ms: number) => () => void;
};

/**
 * How long a spawn may go without a reply. The shell starts in well under a
 * second; a reply that never comes would otherwise leave the tab on
 * "Starting terminal..." for good.
 */
export const TERMINAL_SPAWN_TIMEOUT_MS = 15_000;

const windowTimer = (run: () => void, ms: number) => {
  const timer = setTimeout(run, ms);
  return () => clearTimeout(timer);
};

export type TerminalSession = {
  start: (cwd: string | null) => void;
  input: (data: string) => void;
  /** Sends the emulator's size to the shell while it runs (after a fit or a size change). */
  sendSize: (cols: number, rows: number) => void;
  /** Fits to the container and sends the new size. */
  fit: () => void;
  restart: (cwd: string | null) => void;
  clear: () => void;
  /** Stops listening and kills the shell; a spawn still under way kills its terminal when it replies. */
  dispose: () => void;
  snapshot: () => TerminalSnapshot;
};

function field(value: unknown, name: string): unknown {
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>)[name] : undefined;
}

function readInfo(reply: unknown): TerminalInfo | null {
  const terminalId = field(reply, "terminalId");
  if (typeof terminalId !== "string" || terminalId === "") return null;
  const text = (name: string) => {
    const value = field(reply, name);
    return typeof value === "string" ? value : "";
  };
  const processId = field(reply, "processId");
  return { terminalId, cwd: text("cwd"), shell: text("shell"), processId: typeof processId === "number" ? processId : null };
}

const ignore = () => undefined;

export function createTerminalSession(hooks: TerminalSessionHooks): TerminalSession {
  const { screen, backend } = hooks;
  let snapshot: TerminalSnapshot = { runState: "starting", terminalInfo: null, exitText: "" };
  // Each start gets a generation; replies and events of an older one are stale.
  let generation = 0;
  let disposed = false;
  let unlisten: (() => void) | null = null;
  let cancelSpawnTimer: (() => void) | null = null;
  const setTimer = hooks.setTimer ?? windowTimer;

  const publish = (next: Partial<TerminalSnapshot>) => {
    snapshot = { ...snapshot, ...next };
    hooks.onSnapshot(snapshot);
  };

  const stopListening = () => {
    unlisten?.();
    unlisten = null;
  };

  const endCurrent = () => {
    generation += 1;
    cancelSpawnTimer?.();
    cancelSpawnTimer = null;
    queuedInput = "";
    writing = false;
    stopListening();
    const id = snapshot.terminalInfo?.terminalId;
    if (id !== undefined) void backend.kill(id).catch(ignore);
  };

  const fail = (error: unknown) => {
    const text = hooks.localizeError(error);
    publish({ runState: "error", exitText: text });
    screen.write(`\r\n${text}`);
    hooks.onStatus(errorI18nMessage(errorText(error)));
  };

  const handleEvent = (event: unknown) => {
    const type = field(event, "type");
    if (type === "output") {
      const data = field(event, "data");
      if (typeof data === "string") screen.write(data);
      return;
    }
    stopListening();
    if (type === "exit") {
      const code = field(event, "exitCode");
      const exitText =
        typeof code === "number" ? hooks.translate("terminal.exitedWithCode", { code }) : hooks.translate("terminal.exited");
      publish({ runState: "exited", exitText });
      screen.write(`\r\n${exitText}`);
      hooks.onStatus(i18nMessage("status.terminalExited"));
      return;
    }
    const message = field(event, "message");
    const exitText = typeof message === "string" ? message : "";
    publish({ runState: "error", exitText });
    screen.write(`\r\n${exitText}`);
    hooks.onStatus(i18nMessage("status.terminalError"));
  };

  // Keys go one write at a time: the backend may serve concurrent writes in any
  // order, so keys typed while a write is under way wait and go together after it.
  let queuedInput = "";
  let writing = false;
  const flushInput = () => {
    const id = snapshot.terminalInfo?.terminalId;
    if (queuedInput === "" || snapshot.runState !== "running" || id === undefined) {
      queuedInput = "";
      return;
    }
    const data = queuedInput;
    queuedInput = "";
    writing = true;
    const mine = generation;
    backend.write(id, data).then(
      () => {
        writing = false;
        if (mine === generation && !disposed) flushInput();
      },
      (error: unknown) => {
        writing = false;
        queuedInput = "";
        if (mine !== generation || disposed) return;
        fail(error);
      },
    );
  };

  const sendSize = (cols: number, rows: number) => {
    const id = snapshot.terminalInfo?.terminalId;
    if (snapshot.runState !== "running" || id === undefined) return;
    void backend.resize(id, cols, rows).catch(ignore);
  };

  const fit = () => {
    const size = screen.fit();
    sendSize(size.cols, size.rows);
  };

  const start = (cwd: string | null) => {
    if (disposed) return;
    generation += 1;
    const mine = generation;
    publish({ runState: "starting", terminalInfo: null, exitText: "" });
    screen.reset();
    screen.write(hooks.translate("terminal.starting"));
    const { cols, rows } = screen.fit();
    const request = cwd === null ? { cols, rows } : { cwd, cols, rows };
    // Listening starts before the spawn: events that come before its reply wait
    // here and are replayed for the terminal the reply names.
    stopListening();
    let ownId: string | null = null;
    const early: { terminalId: string; event: unknown }[] = [];
    unlisten = backend.listen((terminalId, event) => {
      if (mine !== generation || disposed) return;
      if (ownId === null) early.push({ terminalId, event });
      else if (terminalId === ownId) handleEvent(event);
    });
    // A spawn that never answers ends this start with an error; the late
    // reply, if it comes, finds the start stale and kills its terminal.
    cancelSpawnTimer?.();
    cancelSpawnTimer = setTimer(() => {
      cancelSpawnTimer = null;
      if (mine !== generation || disposed) return;
      generation += 1;
      stopListening();
      const seconds = Math.round(TERMINAL_SPAWN_TIMEOUT_MS / 1000);
      const text = hooks.translate("terminal.spawnTimedOut", { seconds });
      publish({ runState: "error", exitText: text });
      screen.write(`\r\n${text}`);
      hooks.onStatus(i18nMessage("terminal.spawnTimedOut", { seconds }));
    }, TERMINAL_SPAWN_TIMEOUT_MS);
    backend.spawn(request).then(
      (reply) => {
        if (mine === generation) {
          cancelSpawnTimer?.();
          cancelSpawnTimer = null;
        }
        const info = readInfo(reply);
        if (mine !== generation || disposed) {
          if (info) void backend.kill(info.terminalId).catch(ignore);
          return;
        }
        if (!info) {
          stopListening();
          fail(new Error("terminal_spawn returned no terminal id"));
          return;
        }
        screen.write("\r\n");
        publish({ runState: "running", terminalInfo: info, exitText: "" });
        hooks.onStatus(i18nMessage("status.terminalStarted"));
        ownId = info.terminalId;
        for (const entry of early.splice(0)) {
          if (entry.terminalId === ownId && mine === generation && !disposed) handleEvent(entry.event);
        }
        hooks.nextFrame(() => {
          if (mine !== generation || disposed || !hooks.isVisible()) return;
          fit();
          screen.focus();
        });
      },
      (error: unknown) => {
        if (mine !== generation || disposed) return;
        cancelSpawnTimer?.();
        cancelSpawnTimer = null;
        stopListening();
        fail(error);
      },
    );
  };

  return {
    start,
    input: (data) => {
      if (snapshot.runState !== "running" || snapshot.terminalInfo === null) return;
      queuedInput += data;
      if (!writing) flushInput();
    },
    sendSize,
    fit,
    restart: (cwd) => {
      endCurrent();
      start(cwd);
    },
    clear: () => screen.clear(),
    dispose: () => {
      if (disposed) return;
      endCurrent();
      disposed = true;
    },
    snapshot: () => snapshot,
  };
}

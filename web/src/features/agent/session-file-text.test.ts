import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMemoryBridge, type MemoryBridge } from "../../platform/bridge/memory-transport";
import { sessionSaveRequest, sessionWriteArgsText, sessionWriteArgsTextOf } from "./model/sessions/fileText";
import { createSessionState, hiddenRecordCount, type SessionState } from "./model/sessions/model";
import type { SessionFileReply, SessionFileRequest } from "./model/sessions/sessionFileWorker";

// A state with a hidden message (no role) and a hidden session (no title)
// beside the visible records, made by the model module given (a test that
// loads the modules afresh has a model module, and a hidden-record symbol,
// of its own).
const stateWithHidden = (create: typeof createSessionState = createSessionState): SessionState =>
  create(
    "/w",
    [
      {
        id: "s1",
        title: "One",
        createdAt: 1,
        updatedAt: 2,
        messages: [
          { id: "m1", role: "user", content: "hi", createdAt: 1 },
          { id: "m2", content: "kept as it was" },
          { id: "m3", role: "assistant", content: "answer", createdAt: 2, status: "streaming" },
        ],
      },
      { id: "s2", messages: "not a list" },
    ],
    "s1",
    2,
    [],
    3,
    [],
    false,
  );

// A stand-in for the page's worker: the test sees what it was handed and answers for it.
class FakeWorker {
  static made: FakeWorker[] = [];
  static refuse = false;
  /** What the worker runs: the module graph's own writer. */
  static write: typeof sessionWriteArgsTextOf = sessionWriteArgsTextOf;
  posted: SessionFileRequest[] = [];
  onmessage: ((event: MessageEvent<SessionFileReply>) => void) | null = null;
  onerror: (() => void) | null = null;
  terminated = false;
  constructor() {
    FakeWorker.made.push(this);
  }
  postMessage(request: SessionFileRequest): void {
    if (FakeWorker.refuse) throw new DOMException("could not be cloned", "DataCloneError");
    this.posted.push(structuredClone(request));
  }
  terminate(): void {
    this.terminated = true;
  }
  say(reply: SessionFileReply): void {
    this.onmessage?.({ data: reply } as MessageEvent<SessionFileReply>);
  }
  /** Answers the oldest request as the real worker would. */
  answer(): void {
    const request = this.posted.shift()!;
    this.say({ id: request.id, argsText: FakeWorker.write(request.save) });
  }
}

// The modules afresh, with no worker started yet. A fresh model module has a
// hidden-record symbol of its own: states and expected texts come from it.
async function fresh() {
  vi.resetModules();
  const graph = {
    files: await import("./session-file-text"),
    store: await import("./session-store"),
    text: await import("./model/sessions/fileText"),
    state: stateWithHidden((await import("./model/sessions/model")).createSessionState),
  };
  FakeWorker.write = graph.text.sessionWriteArgsTextOf;
  return graph;
}

let memory: MemoryBridge | null = null;
beforeEach(() => {
  FakeWorker.made = [];
  FakeWorker.refuse = false;
});
afterEach(() => {
  memory?.uninstall();
  memory = null;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("the text of a whole-document save", () => {
  it("is the same made by the worker from what crossed to it, hidden records included", () => {
    const state = stateWithHidden();
    expect(hiddenRecordCount(state)).toBe(2);
    const here = sessionWriteArgsText(state, 50);
    expect(sessionWriteArgsTextOf(structuredClone(sessionSaveRequest(state, 50)))).toBe(here);
    const contents = JSON.parse(JSON.parse(here).contents) as { sessions: { messages: unknown }[] };
    expect(contents.sessions[0].messages).toEqual([
      expect.objectContaining({ id: "m1" }),
      { id: "m2", content: "kept as it was" },
      expect.objectContaining({ id: "m3", status: "streaming" }),
    ]);
    expect(contents.sessions[1]).toEqual({ id: "s2", messages: "not a list" });
  });

  it("comes from the worker in the order asked, and is written here when the worker is silent, fails or cannot take the state", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("Worker", FakeWorker);
    const { files, text, state } = await fresh();
    const { sessionWriteArgsTextOffThread, SESSION_WORKER_START_MS } = files;
    const sessionWriteArgsText = text.sessionWriteArgsText;
    const texts: string[] = [];
    const first = sessionWriteArgsTextOffThread(state, 1).then((t) => texts.push(t));
    const second = sessionWriteArgsTextOffThread(state, 2).then((t) => texts.push(t));
    const worker = FakeWorker.made[0];
    expect(worker.posted.map((r) => r.id)).toEqual([1, 2]);
    worker.say({ ready: true });
    worker.answer();
    worker.answer();
    await Promise.all([first, second]);
    expect(texts).toEqual([sessionWriteArgsText(state, 1), sessionWriteArgsText(state, 2)]);

    // A worker's own failure on one state: that state is written here.
    const third = sessionWriteArgsTextOffThread(state, 3);
    worker.say({ id: 3, error: "out of memory" });
    await expect(third).resolves.toBe(sessionWriteArgsText(state, 3));

    // A state the clone refuses is written here; the worker stays.
    FakeWorker.refuse = true;
    await expect(sessionWriteArgsTextOffThread(state, 4)).resolves.toBe(sessionWriteArgsText(state, 4));
    expect(worker.terminated).toBe(false);
    FakeWorker.refuse = false;

    // An error event ends the worker: what it held and what comes after are written here.
    const fifth = sessionWriteArgsTextOffThread(state, 5);
    worker.onerror?.();
    await expect(fifth).resolves.toBe(sessionWriteArgsText(state, 5));
    expect(worker.terminated).toBe(true);
    await expect(sessionWriteArgsTextOffThread(state, 6)).resolves.toBe(sessionWriteArgsText(state, 6));
    expect(FakeWorker.made).toHaveLength(1);

    // A worker that never says it has loaded is given up.
    const again = await fresh();
    const waiting = again.files.sessionWriteArgsTextOffThread(again.state, 7);
    let settled = false;
    void waiting.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(SESSION_WORKER_START_MS - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(waiting).resolves.toBe(again.text.sessionWriteArgsText(again.state, 7));
    expect(FakeWorker.made[1].terminated).toBe(true);
  });

  it("leaves for the backend in order with the session commands asked for around it", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    const { store, text, state } = await fresh();
    memory = installMemoryBridge({
      handlers: {
        ai_write_workspace_sessions: (args) => ({ path: "/s", contents: args?.contents }),
        ai_select_workspace_session: () => ({ path: "/s", contents: null }),
        ai_read_workspace_sessions: () => ({ path: "/other", contents: null }),
      },
    });
    const saved = store.persistAiWorkspaceSessions("/w", state, 9);
    const selected = store.persistSelectedAiWorkspaceSession(state, "s1", 10);
    // Another workspace's file is another line: its read does not wait for this save.
    const otherRead = store.loadAiWorkspaceSessions("/other", () => 5);
    await Promise.resolve();
    expect(memory.calls.map((c) => [c.command, c.args?.workspaceKey])).toEqual([["ai_read_workspace_sessions", "/other"]]);
    await otherRead;
    memory.calls.splice(0);
    const worker = FakeWorker.made[0];
    worker.say({ ready: true });
    worker.answer();
    await saved;
    await expect(selected).resolves.toBe(true);
    expect(memory.calls.map((c) => c.command)).toEqual(["ai_write_workspace_sessions", "ai_select_workspace_session"]);
    expect(memory.calls[0].args).toEqual(JSON.parse(text.sessionWriteArgsText(state, 9)));
    // Of two saves whose texts are ready when the first one's turn comes, only the newer is sent.
    const older = store.persistAiWorkspaceSessions("/w", state, 20);
    const newer = store.persistAiWorkspaceSessions("/w", state, 21);
    worker.answer();
    worker.answer();
    await Promise.all([older, newer]);
    expect(memory.calls.slice(2).map((c) => c.args?.contents)).toEqual([JSON.parse(text.sessionWriteArgsText(state, 21)).contents]);
    // With nothing waiting, a command goes at once.
    void store.persistSelectedAiWorkspaceSession(state, "s1", 11);
    expect(memory.calls).toHaveLength(4);
  });
});

import { describe, expect, it } from "vitest";
import type { AgentMessage, AgentModifiedFile, AgentToolEvent, AiRestoreModifiedFilesRequest, RestoredFiles } from "../../../platform/bridge/records";
import type { SessionState } from "../model/sessions/model";
import { createFileActions } from "./actions";
import { checkpointRestorePlan, hasUnrecordedFileChanges } from "./model";
import { agentDiffTabId, NO_WORKBENCH } from "../../../workbench/documents/checkpoint-workbench";

const change = (path: string, before: string | null, after: string | null, extra: Partial<AgentModifiedFile> = {}): AgentModifiedFile => ({
  path,
  name: path,
  status: before === null ? "added" : "modified",
  restoreContents: before,
  restoreEncoding: before === null ? null : "utf-8",
  afterSha256: after,
  ...extra,
});

const user = (id: string): AgentMessage => ({ id, role: "user", content: id, createdAt: 1 });
const answer = (id: string, files: AgentModifiedFile[], extra: Partial<AgentMessage> = {}): AgentMessage => ({
  id,
  role: "assistant",
  content: "",
  createdAt: 1,
  status: "done",
  modifiedFiles: files,
  ...extra,
});
const writeResult = (path: string | null, extra: Partial<AgentToolEvent> = {}): AgentToolEvent => ({
  id: "t",
  kind: "result",
  text: "Wrote",
  createdAt: 1,
  toolName: "write_file",
  ok: true,
  modelResult: path === null ? null : { name: "write_file", result: { path } },
  ...extra,
});

describe("collecting the changes after a checkpoint", () => {
  it("takes messages and files newest first; each path's newest change carries the expectation", () => {
    const messages = [
      user("u0"),
      answer("a0", [change("before.txt", "x", "h0")]),
      user("u1"),
      answer("a1", [change("a.txt", "one", "h1"), change("b.txt", null, "hb")]),
      user("u2"),
      answer("a2", [change("a.txt", "two", "h2"), change("A.txt", "caps", null, { status: "deleted" })]),
    ];
    const plan = checkpointRestorePlan(messages, "u1");
    expect(plan).toEqual({
      kind: "ready",
      cutIndex: 2,
      paths: ["A.txt", "a.txt", "b.txt"],
      changes: [
        { path: "A.txt", restoreContents: "caps", restoreEncoding: "utf-8", expectedSha256: null },
        { path: "a.txt", restoreContents: "two", restoreEncoding: "utf-8", expectedSha256: "h2" },
        { path: "b.txt", restoreContents: null, restoreEncoding: null, expectedSha256: "hb" },
        { path: "a.txt", restoreContents: "one", restoreEncoding: "utf-8" },
      ],
    });
  });

  it("a checkpoint with nothing after it is ready with no change; an unknown id is missing", () => {
    expect(checkpointRestorePlan([user("u1"), answer("a1", [])], "u1")).toEqual({ kind: "ready", changes: [], paths: [], cutIndex: 0 });
    expect(checkpointRestorePlan([user("u1")], "nope")).toEqual({ kind: "missing" });
    expect(checkpointRestorePlan([answer("a1", [])], "a1")).toEqual({ kind: "missing" });
  });

  it.each<[string, AgentMessage]>([
    ["no restore contents key", answer("a1", [{ path: "a.txt", name: "a.txt", status: "modified", restoreEncoding: "utf-8", afterSha256: "h" }])],
    ["no restore encoding key", answer("a1", [{ path: "a.txt", name: "a.txt", status: "modified", restoreContents: "x", afterSha256: "h" }])],
    ["no digest", answer("a1", [{ path: "a.txt", name: "a.txt", status: "modified", restoreContents: "x", restoreEncoding: "utf-8" }])],
    ["a cancelled write without change records", answer("a1", [], { status: "cancelled", toolEvents: [writeResult("out.txt")] })],
    ["an errored command without change records", answer("a1", [], { status: "error", toolEvents: [writeResult(null, { toolName: "run_command" })] })],
    ["a failed replace whose path is not recorded", answer("a1", [change("other.txt", "x", "h")], { status: "failed", toolEvents: [writeResult("a.txt", { toolName: "replace_text" })] })],
  ])("refuses: %s", (_name, message) => {
    expect(checkpointRestorePlan([user("u1"), message], "u1")).toEqual({ kind: "unavailable" });
  });

  it.each<[string, AgentMessage, boolean]>([
    ["a done answer is judged by its records alone", answer("a", [], { toolEvents: [writeResult("x")] }), false],
    ["a cancelled write with its record", answer("a", [change("x", "old", "h")], { status: "cancelled", toolEvents: [writeResult("x")] }), false],
    ["a failed tool result changed nothing", answer("a", [], { status: "error", toolEvents: [writeResult("x", { ok: false })] }), false],
    ["a read is not a change", answer("a", [], { status: "cancelled", toolEvents: [writeResult("x", { toolName: "read_file" })] }), false],
    ["record paths compare exactly", answer("a", [change("X", "old", "h")], { status: "cancelled", toolEvents: [writeResult("x")] }), true],
  ])("%s", (_name, message, expected) => {
    expect(hasUnrecordedFileChanges(message)).toBe(expected);
  });

  it("a diff tab id keeps the exact path", () => {
    expect(agentDiffTabId("s", "m", "Src\\A.txt")).toBe("brackwen-diff:s:m:Src\\A.txt");
    expect(agentDiffTabId("", "", "a")).toBe("brackwen-diff:session:message:a");
  });
});

type HarnessOptions = { confirm?: boolean; fail?: string; running?: boolean; dirty?: boolean };

/** File actions over one session, with the commands answered as a healthy backend would. */
function fileActionsHarness(messages: AgentMessage[], options: HarnessOptions = {}) {
  let state: SessionState = {
    workspaceKey: "ws",
    activeSessionId: "s1",
    runs: [],
    updatedAt: 0,
    hiddenSessions: [],
    sessions: [{ id: "s1", title: "t", createdAt: 0, updatedAt: 0, messages }],
  };
  const requests: unknown[] = [];
  const questions: string[] = [];
  const statuses: unknown[] = [];
  const actions = createFileActions({
    getState: () => state,
    updateState: (_key, update) => {
      state = update(state);
    },
    getWorkspacePath: () => "/work/demo",
    isSessionGenerating: () => options.running ?? false,
    applyPatch: (request) => {
      requests.push(request);
      if (options.fail) return Promise.reject(options.fail);
      return Promise.resolve({
        proposalId: request.proposalId,
        path: request.path,
        contents: "b",
        encoding: "utf-8",
        modifiedMs: 1,
        modifiedFile: { path: request.path, name: "a.txt", status: "modified", unifiedDiff: "-a\n+b", restoreContents: "a", restoreEncoding: "utf-8" },
      });
    },
    restoreFiles: (request: AiRestoreModifiedFilesRequest) => {
      requests.push(request);
      if (options.fail) return Promise.reject(options.fail);
      const reply: RestoredFiles = {
        files: request.files.map((file) => ({
          path: file.path,
          deleted: file.restoreContents === null,
          contents: file.restoreContents,
          encoding: file.restoreEncoding,
          size: 0,
          modifiedMs: 0,
        })),
      };
      return Promise.resolve(reply);
    },
    confirm: (text) => (questions.push(text), options.confirm ?? true),
    translate: (key, params) => `${key} ${JSON.stringify(params ?? {})}`,
    setStatus: (message) => statuses.push(message),
    workbench: { ...NO_WORKBENCH, hasDirtyTab: () => options.dirty ?? false },
  });
  return { actions, requests, questions, statuses, messages: () => state.sessions[0].messages };
}

describe("restoreCheckpointFromUserMessage", () => {
  const setup = fileActionsHarness;
  const twice = [user("u1"), answer("a1", [change("a.txt", "orig", "h1")]), user("u2"), answer("a2", [change("a.txt", "mid", "h2")])];

  it("asks with the count and paths, restores newest first with absolute paths, and cuts after the message", async () => {
    const h = setup(twice);
    expect(await h.actions.restoreCheckpointFromUserMessage("u1")).toBe(true);
    expect(h.questions).toEqual(['ai.checkpointUndoConfirm {"count":2}\na.txt']);
    expect(h.requests).toEqual([
      {
        files: [
          { path: "/work/demo/a.txt", restoreContents: "mid", restoreEncoding: "utf-8", expectedSha256: "h2" },
          { path: "/work/demo/a.txt", restoreContents: "orig", restoreEncoding: "utf-8" },
        ],
      },
    ]);
    expect(h.messages().map((m) => m.id)).toEqual(["u1"]);
    expect(h.statuses).toEqual([{ type: "translation", key: "ai.checkpointUndoRestored", params: { count: 2 } }]);
  });

  it.each<[string, Parameters<typeof setup>[1], AgentMessage[], unknown[]]>([
    ["declined", { confirm: false }, twice, []],
    ["the restore fails", { fail: "Files changed after the agent edited them: a.txt" }, twice, [{ type: "error", text: "Files changed after the agent edited them: a.txt" }]],
    ["a later change lacks its snapshot", {}, [user("u1"), answer("a1", [{ path: "a.txt", name: "a.txt", status: "modified" }])], [{ type: "translation", key: "ai.checkpointUndoUnavailable" }]],
    ["a run is active", { running: true }, twice, []],
  ])("keeps the conversation when %s", async (_name, options, messages, statuses) => {
    const h = setup(messages, options);
    expect(await h.actions.restoreCheckpointFromUserMessage("u1")).toBe(false);
    expect(h.messages()).toEqual(messages);
    expect(h.statuses).toEqual(statuses);
    if (_name !== "the restore fails") expect(h.requests).toEqual([]);
  });
});

describe("applyPatch", () => {
  const proposal = { id: "p1", sessionId: "s1", messageId: "a1", path: "/w/a.txt", rangeStart: 0, rangeEnd: 1, expectedText: "a", replacementText: "b", diff: "-a\n+b" };

  const setup = (options: HarnessOptions) =>
    fileActionsHarness([answer("a1", [], { patchProposal: proposal, patchStatus: "pending" })], { ...options });
  const withCalls = (h: ReturnType<typeof setup>) => ({ ...h, calls: h.requests, message: () => h.messages()[0] });

  it.each<[string, Parameters<typeof setup>[0], { calls: number; questions: number; patchStatus: string; status: unknown }]>([
    ["a dirty tab refuses before the question", { dirty: true }, { calls: 0, questions: 0, patchStatus: "pending", status: { type: "translation", key: "ai.saveBeforePatch" } }],
    ["declining sends nothing", { confirm: false }, { calls: 0, questions: 1, patchStatus: "pending", status: undefined }],
    ["a failure shows the error and marks it failed", { fail: "Patch no longer matches the current file content" }, { calls: 1, questions: 1, patchStatus: "failed", status: { type: "error", text: "Patch no longer matches the current file content" } }],
    ["success marks it applied", {}, { calls: 1, questions: 1, patchStatus: "applied", status: { type: "translation", key: "status.appliedAiPatch", params: { path: "/w/a.txt" } } }],
  ])("%s", async (_name, options, expected) => {
    const h = withCalls(setup(options));
    await h.actions.applyPatch(proposal, "a1");
    expect(h.calls).toHaveLength(expected.calls);
    expect(h.questions).toHaveLength(expected.questions);
    expect(h.message().patchStatus).toBe(expected.patchStatus);
    expect(h.statuses[0]).toEqual(expected.status);
  });

  it("sends the proposal's id as proposalId and merges the returned change record", async () => {
    const h = withCalls(setup({}));
    await h.actions.applyPatch(proposal, "a1");
    expect(h.calls).toEqual([{ proposalId: "p1", sessionId: "s1", messageId: "a1", path: "/w/a.txt", rangeStart: 0, rangeEnd: 1, expectedText: "a", replacementText: "b" }]);
    expect(h.message().modifiedFiles?.map((f) => f.path)).toEqual(["/w/a.txt"]);
  });
});

import { describe, expect, it } from "vitest";
import { translate, type Locale } from "../../../shared/i18n/model/translate";
import type { AgentMessage, AgentToolEvent, AiExternalFileAccessRequest } from "../../../platform/bridge/records";
import type { SessionState } from "../model/sessions/model";
import type { SendInput } from "../run/controller";
import { createApprovalActions, operationLabelKey } from "./actions";
import {
  absoluteApprovalEntry,
  appendExternalFileAccessApproval,
  createExternalFileAccessApproval,
  externalFileAccessOperationForMessage,
  externalFileApprovalContinuationPrompt,
  externalFileApprovalPaths,
  externalFileDisplayPaths,
  externalFileRequestsForMessage,
  hasExternalFileAccessApproval,
  pendingApprovedWorkspaceToolCallsForApproval,
  textAsksForReadAndWrite,
  toolCallsFromActionKey,
  type ApprovalOperation,
} from "./model";

const request = (operation: string, path: string, extra: Partial<AiExternalFileAccessRequest> = {}): AiExternalFileAccessRequest => ({
  path,
  operation,
  reason: "needs approval",
  ...extra,
});

let eventCount = 0;
const toolEvent = (externalFileRequest: AiExternalFileAccessRequest | null, extra: Partial<AgentToolEvent> = {}): AgentToolEvent => ({
  id: `tool-${(eventCount += 1)}`,
  kind: "result",
  text: "Workspace tool failed",
  createdAt: 1,
  externalFileRequest: externalFileRequest as Record<string, unknown> | null,
  ...extra,
});

const answer = (events: AgentToolEvent[], extra: Partial<AgentMessage> = {}): AgentMessage => ({
  id: "assistant-1",
  role: "assistant",
  content: "",
  createdAt: 2,
  status: "done",
  toolEvents: events,
  ...extra,
});

describe("requests of a message", () => {
  it("come only from done answers, once per identity, in order", () => {
    const events = [
      toolEvent(request("write", "/tmp/a.txt")),
      toolEvent(null),
      toolEvent(request("write", " /tmp/a.txt ")),
      toolEvent(request("read", "/tmp/a.txt")),
      toolEvent(request("write", "/tmp/A.txt")),
    ];
    expect(externalFileRequestsForMessage(answer(events)).map((r) => `${r.operation}:${r.path}`)).toEqual([
      "write:/tmp/a.txt",
      "read:/tmp/a.txt",
      "write:/tmp/A.txt",
    ]);
    for (const status of ["streaming", "error", "cancelled"]) {
      expect(externalFileRequestsForMessage(answer(events, { status }))).toEqual([]);
    }
  });
});

describe("the operation of a card", () => {
  it.each<[string, string[], string, ApprovalOperation]>([
    ["a command wins", ["read", "write", "runCommand"], "", "runCommand"],
    ["read and write", ["read", "write"], "", "readWrite"],
    ["read and replace", ["replace", "read"], "", "readWrite"],
    ["write before replace", ["replace", "write"], "", "write"],
    ["replace alone", ["replace"], "", "replace"],
    ["read alone", ["read"], "", "read"],
    ["read with a read-and-write text", ["read"], "I need Read / Write access", "readWrite"],
  ])("%s", (_name, operations, text, expected) => {
    expect(externalFileAccessOperationForMessage(operations.map((op, i) => request(op, `/p${i}`)), text)).toBe(expected);
  });

  it.each([
    ["需要读写权限", true],
    ["请 读取 和 写入 这个文件", true],
    ["读取、写入", true],
    ["读取写入", true],
    ["读/写权限", true],
    ["读写权限", true],
    ["read and write", true],
    ["READ-WRITE", true],
    ["read/write", true],
    ["readwrite", true],
    ["只需要读取", false],
    ["read, then write", false],
    ["读取或写入", false],
  ])("%j asks for read and write: %s", (text, expected) => {
    expect(textAsksForReadAndWrite(text)).toBe(expected);
  });
});

describe("approval paths and keys", () => {
  it("uses the approval key, else the path; keeps case and backslashes apart", () => {
    const requests = [
      request("runCommand", "ignored", { approvalKey: " command:git push " }),
      request("write", "C:\\Data\\A.txt"),
      request("write", "C:/Data/a.txt"),
      request("write", " C:\\Data\\A.txt "),
      request("write", "   "),
    ];
    expect(externalFileApprovalPaths(requests)).toEqual(["command:git push", "C:\\Data\\A.txt", "C:/Data/a.txt"]);
  });

  it("display paths list every path of a request once and drop the command prefix", () => {
    const requests = [
      request("write", "/w/a.txt", { paths: ["/w/a.txt", "/w/b.txt", " /w/a.txt"] }),
      request("write", "/w/b.txt"),
      request("runCommand", "command:npm install", { approvalKey: "command:npm install" }),
    ];
    expect(externalFileDisplayPaths(requests)).toEqual(["/w/a.txt", "/w/b.txt", "npm install"]);
  });

  it("a message holds one approval per key; mixed case keys are two", () => {
    let message = answer([]);
    message = appendExternalFileAccessApproval(message, createExternalFileAccessApproval(["/w/B", "/w/a"], "write", 5));
    message = appendExternalFileAccessApproval(message, createExternalFileAccessApproval(["/w/a", "/w/B"], "write", 6));
    expect(message.externalFileAccessApprovals).toHaveLength(1);
    expect(hasExternalFileAccessApproval(message, ["/w/a", "/w/B"], "write")).toBe(true);
    expect(hasExternalFileAccessApproval(message, ["/w/a", "/w/b"], "write")).toBe(false);
    expect(hasExternalFileAccessApproval(message, ["/w/a", "/w/B"], "read")).toBe(false);
    message = appendExternalFileAccessApproval(message, createExternalFileAccessApproval(["/w/A", "/w/B"], "write", 7));
    expect(message.externalFileAccessApprovals).toHaveLength(2);
  });

  it.each([
    ["notes/a.txt", "/work/demo", "/work/demo/notes/a.txt"],
    ["./a.txt", "/work/demo/", "/work/demo/a.txt"],
    [".", "/work/demo", "/work/demo"],
    ["/etc/hosts", "/work/demo", "/etc/hosts"],
    ["command:ls -la", "/work/demo", "command:ls -la"],
    ["workspace-change:write:a.txt", "/work/demo", "workspace-change:write:a.txt"],
    ["a.txt", null, "a.txt"],
  ])("approval entry %j in %j goes back as %j", (entry, workspace, expected) => {
    expect(absoluteApprovalEntry(entry, workspace)).toBe(expected);
  });
});

describe("pending calls", () => {
  const write = request("write", "/tmp/out.txt");
  it.each<[string, string | undefined, unknown[]]>([
    ["one call with the event's id", JSON.stringify([{ name: "write_file", arguments: { path: "/tmp/out.txt", content: "x" } }]), [{ id: "call-1", name: "write_file", arguments: { path: "/tmp/out.txt", content: "x" } }]],
    ["a key that does not parse gives none", "[{name:", []],
    ["a key that is not an array gives none", JSON.stringify({ name: "write_file", arguments: {} }), []],
    ["elements without a name or arguments are skipped", JSON.stringify([{ name: 3, arguments: {} }, { name: "a" }, { name: "b", arguments: null }]), [{ id: "call-1", name: "b", arguments: null }]],
    ["no key gives none", undefined, []],
  ])("%s", (_name, key, expected) => {
    expect(toolCallsFromActionKey(toolEvent(write, { toolActionKey: key, toolCallId: "call-1" }))).toEqual(expected);
  });

  it("non-finite numbers are not valid arguments", () => {
    const event = toolEvent(write, { toolActionKey: "[]" });
    // A parsed key never holds them, but a stored event may have been built by hand.
    expect(toolCallsFromActionKey({ ...event, toolActionKey: '[{"name":"a","arguments":1e999}]' })).toEqual([]);
  });

  it("collects the calls of approved requests only, once each", () => {
    const key = JSON.stringify([{ name: "write_file", arguments: { path: "/tmp/out.txt" } }]);
    const message = answer([
      toolEvent(write, { toolActionKey: key, toolCallId: "c1" }),
      toolEvent(write, { toolActionKey: key, toolCallId: "c1" }),
      toolEvent(write, { toolActionKey: key, toolCallId: "c2" }),
      toolEvent(request("read", "/tmp/other"), { toolActionKey: JSON.stringify([{ name: "read_file", arguments: {} }]) }),
    ]);
    expect(pendingApprovedWorkspaceToolCallsForApproval(message, [write]).map((c) => c.id)).toEqual(["c1", "c2"]);
  });
});

describe("the continuation prompt", () => {
  const prompt = (locale: Locale, operation: ApprovalOperation, hasCalls: boolean, original = "  Save the log  ") =>
    externalFileApprovalContinuationPrompt({
      operationLabel: translate(locale, operationLabelKey(operation)),
      displayPaths: ["/tmp/out.txt", "/tmp/b.txt"],
      operation,
      hasCalls,
      originalRequest: original,
      translate: (key, params) => translate(locale, key, params),
    });

  it.each<[Locale, ApprovalOperation, boolean, string, string]>([
    [
      "en-US",
      "write",
      true,
      "  Save the log  ",
      "Approved this write:\n- /tmp/out.txt\n- /tmp/b.txt\n\n" +
        "This is the continuation after the user's approval. Brackwen replays the approved pending tool call before you answer. Use the recorded tool results in your answer instead of only announcing that you will continue.\n\n" +
        "Original user request:\nSave the log",
    ],
    [
      "en-US",
      "runCommand",
      true,
      "",
      "Approved this terminal command:\n- /tmp/out.txt\n- /tmp/b.txt\n\n" +
        "This is the continuation after the user's approval. Brackwen replays the approved pending tool call before you answer. Use the recorded tool results in your answer instead of only announcing that you will continue.\n\n" +
        "The approved run_command request is replayed with the command, arguments and working folder of the first request.",
    ],
    [
      "en-US",
      "readWrite",
      false,
      " ",
      "Approved this read/write:\n- /tmp/out.txt\n- /tmp/b.txt\n\n" +
        "This is the continuation after the user's approval, but no structured pending tool call was recorded. If native tools are available, call the needed tool directly with JSON arguments. Otherwise ask the user to switch to a model with certified tool support or to rerun tool capability detection. Never emit fenced tool blocks; otherwise answer from the context.",
    ],
    [
      "zh-CN",
      "write",
      true,
      "保存日志",
      "已允许本次写入：\n- /tmp/out.txt\n- /tmp/b.txt\n\n" +
        "这是用户确认之后的继续执行。Brackwen 会在你回答之前重放已批准的待执行工具调用。请在回答中使用记录下来的工具结果，不要只声明将要继续。\n\n" +
        "Original user request:\n保存日志",
    ],
    [
      "zh-CN",
      "runCommand",
      false,
      "",
      "已允许本次执行终端命令：\n- /tmp/out.txt\n- /tmp/b.txt\n\n" +
        "这是用户确认之后的继续执行，但没有记录结构化的待执行工具调用。如果可以使用原生工具，请直接用 JSON 参数调用所需工具；否则请用户切换到已认证支持工具的模型，或重新运行工具能力检测。不要输出围栏形式的工具块；否则根据上下文回答。",
    ],
  ])("%s %s with calls %s", (locale, operation, hasCalls, original, expected) => {
    expect(prompt(locale, operation, hasCalls, original)).toBe(expected);
  });
});

describe("approveExternalFileRequests", () => {
  function setup() {
    const write = request("write", "notes/out.txt");
    const key = JSON.stringify([{ name: "write_file", arguments: { path: "notes/out.txt", content: "x" } }]);
    let state: SessionState = {
      workspaceKey: "ws",
      activeSessionId: "s1",
      runs: [],
      updatedAt: 0,
      hiddenSessions: [],
      sessions: [
        {
          id: "s1",
          title: "t",
          createdAt: 0,
          updatedAt: 0,
          messages: [
            { id: "user-1", role: "user", content: " Write the notes ", createdAt: 1 },
            answer([toolEvent(write, { toolActionKey: key, toolCallId: "call-7" })]),
          ],
        },
      ],
    };
    const sent: SendInput[] = [];
    const actions = createApprovalActions({
      getState: () => state,
      updateState: (_key, update) => {
        state = update(state);
      },
      getWorkspacePath: () => "/work/demo",
      sendMessage: (input) => {
        sent.push(input);
        return Promise.resolve(true);
      },
      translate: (key, params) => translate("en-US", key, params),
      now: () => 99,
    });
    return { actions, write, sent, state: () => state };
  }

  it("records the approval once and sends exactly one continuation with the call and the absolute path", async () => {
    const { actions, write, sent, state } = setup();
    expect(await actions.approveExternalFileRequests("assistant-1", [write], "write")).toBe(true);
    expect(await actions.approveExternalFileRequests("assistant-1", [write], "write")).toBe(false);
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({
      clearComposer: false,
      images: [],
      rememberHistory: false,
      options: {
        sessionId: "s1",
        continuation: true,
        externalFileApprovals: ["/work/demo/notes/out.txt"],
        pendingApprovedWorkspaceToolCalls: [{ id: "call-7", name: "write_file", arguments: { path: "notes/out.txt", content: "x" } }],
      },
    });
    expect(sent[0].text).toContain("Approved this write:\n- notes/out.txt");
    expect(sent[0].text).toContain("Original user request:\nWrite the notes");
    expect(state().sessions[0].messages[1].externalFileAccessApprovals).toEqual([{ paths: ["notes/out.txt"], operation: "write", approvedAt: 99 }]);
  });

  it("sends nothing without a usable path", async () => {
    const { actions, sent } = setup();
    expect(await actions.approveExternalFileRequests("assistant-1", [request("write", "  ")], "write")).toBe(false);
    expect(sent).toHaveLength(0);
  });
});

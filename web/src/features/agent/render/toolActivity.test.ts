import { describe, expect, it } from "vitest";
import type { AgentToolEvent } from "../../../platform/bridge/records";
import { translate } from "../../../shared/i18n/model/translate";
import { splitToolRuns, toolEventView, toolRunSummary, withoutTrailingCallId, type Label } from "./toolActivity";

const en = (label: Label | string) => (typeof label === "string" ? label : translate("en-US", label.key, label.params));

let counter = 0;
function call(toolName: string, text = `Workspace tool: ${toolName} src/a.ts (call_${counter})`): AgentToolEvent {
  counter += 1;
  return { id: `e${counter}`, kind: "start", text, createdAt: 0, toolName };
}
function result(toolName: string, value: unknown, fields: Partial<AgentToolEvent> = {}): AgentToolEvent {
  counter += 1;
  return {
    id: `e${counter}`,
    kind: "result",
    text: `Workspace tool result: ${toolName} (call_${counter})`,
    createdAt: 0,
    toolName,
    ok: true,
    modelResult: { id: `call_${counter}`, name: toolName, ok: true, result: value },
    ...fields,
  };
}
const image = { kind: "image", path: "a.png", mimeType: "image/png" };

describe("tool runs", () => {
  it("split a group into runs of consecutive events of one file-tool kind", () => {
    const events = [call("list_workspace"), call("find_files"), call("search_text"), call("read_file"), call("read_many"), call("git_status"), call("run_command"), call("write_file"), call("apply_patch"), call("replace_text")];
    expect(splitToolRuns(events).map((run) => [run.kind, run.events.length])).toEqual([
      ["list", 1],
      ["search", 2],
      ["read", 2],
      ["generic", 2],
      ["write", 1],
      ["modify", 2],
    ]);
  });

  it.each([
    ["entries of list_workspace", [call("list_workspace"), result("list_workspace", { entries: [{}, {}, {}], path: "." })], "Listed 3 entries"],
    [
      "results of find_files and distinct paths of search_text",
      [
        result("find_files", { results: [{ path: "a" }, { path: "b" }] }),
        result("search_text", { results: [{ path: "a" }, { path: "a" }, { path: "c" }] }),
      ],
      "Found 4 files",
    ],
    [
      "files of read_many and one per read_file or read_line",
      [result("read_many", { files: [{ ok: true, result: {} }, { ok: true, result: {} }] }), result("read_file", {}), result("read_line", {})],
      "Read 4 files",
    ],
    ["reads that were all images", [result("read_file", image), result("read_many", { files: [{ ok: true, result: image }] })], "Viewed 2 images"],
    ["a text read among images", [result("read_file", image), result("read_file", { contents: "x" })], "Read 2 files"],
    ["one per write_file", [result("write_file", { path: "a" }), result("write_file", { path: "b" })], "Wrote 2 files"],
    ["fileCount of apply_patch and one per replace_text", [result("apply_patch", { fileCount: 3 }), result("replace_text", {})], "Modified 4 files"],
    ["the files of apply_patch when it gives no count", [result("apply_patch", { edits: 2, files: [{}, {}] })], "Modified 2 files"],
    ["a list still running", [call("list_workspace")], "Listing files"],
    ["a search still running", [call("search_text")], "Searching files"],
    ["a read still running", [call("read_file")], "Reading files"],
    ["a write still running", [call("write_file")], "Writing files"],
    ["a failed read", [call("read_file"), result("read_file", null, { ok: false, text: "Workspace tool failed: missing" })], "Called 1 tool"],
    ["generic calls counted by calls", [call("git_status"), result("git_status", {}), call("git_log")], "Called 2 tools"],
    ["generic results when there are no calls", [result("git_status", {}), result("git_diff", {})], "Called 2 tools"],
  ])("summary from %s", (_name, events, expected) => {
    const runs = splitToolRuns(events);
    expect(runs).toHaveLength(1);
    expect(en(toolRunSummary(runs[0]))).toBe(expected);
  });
});

describe("tool event views", () => {
  const view = (event: AgentToolEvent) => {
    const v = toolEventView(event);
    return { label: en(v.label), title: en(v.title), detail: v.detail.map(en).join(" - "), failed: v.failed, failureText: v.failureText };
  };

  it.each([
    ["list_workspace call", call("list_workspace", "Workspace tool: list_workspace src (call_1)"), "Call", "Listing files", "src"],
    ["search_text call", call("search_text"), "Call", "Searching files", "src/a.ts"],
    ["find_references call", call("find_references"), "Call", "Searching files", "src/a.ts"],
    ["git_log call", call("git_log", "Workspace tool: git_log"), "Call", "Reading files", ""],
    ["write call", call("write_file"), "Call", "Writing files", "src/a.ts"],
    ["run_command call", call("run_command", "Workspace tool: run_command make test"), "Call", "Running command", "make test"],
    ["unknown call", call("plugin_tool"), "Call", "Calling tool", "src/a.ts"],
    ["list result at the root", result("list_workspace", { entries: [1, 2], path: ".", truncated: true }), "Result", "Listed 2 entries", "Workspace root - truncated"],
    ["find_files result", result("find_files", { results: [{ path: "a" }] }), "Result", "Found 1 file", ""],
    ["search_text result", result("search_text", { results: [{ path: "a" }, { path: "b" }, { path: "a" }], path: "src" }), "Result", "Found 3 matches in 2 files", "src"],
    ["search_text with no match", result("search_text", { results: [] }), "Result", "Found 0 matches", ""],
    ["read_file result", result("read_file", { path: "a.ts", originalChars: 120, contents: "x" }), "Result", "Read 1 file", "a.ts - 120 characters"],
    ["read_file image", result("read_file", image), "Result", "Viewed 1 image", "a.png"],
    ["read_line result", result("read_line", { path: "a.ts", startLine: 3, endLine: 9 }), "Result", "Read lines 3-9", "a.ts"],
    ["write_file result", result("write_file", { path: "b.ts", chars: 42 }), "Result", "Wrote 1 file", "b.ts - 42 characters"],
    ["replace_text result", result("replace_text", { path: "b.ts" }), "Result", "Replaced text", "b.ts"],
    ["apply_patch result", result("apply_patch", { edits: 4, files: [{}, {}] }), "Result", "Applied 4 edits across 2 files", ""],
    ["run_command result", result("run_command", { command: "make" }), "Result", "Command finished", ""],
    ["a result without a structured result", { id: "x", kind: "result", text: "Workspace tool result: git_status (c1)", createdAt: 0, toolName: "git_status" } as AgentToolEvent, "Result", "Workspace tool result: git_status", ""],
    [
      "web search results",
      { id: "w", kind: "web_search", eventType: "web_search.result", text: "3 results", createdAt: 0, toolName: "web_search", modelResult: { result: { results: [1, 2, 3] } } } as AgentToolEvent,
      "Search results",
      "Received 3 web results",
      "",
    ],
    ["web search start", { id: "w", kind: "web_search", eventType: "web_search.started", text: "q", createdAt: 0, toolName: "web_search" } as AgentToolEvent, "Web search started", "Searching web", ""],
  ])("%s", (_name, event, label, title, detail) => {
    expect(view(event)).toEqual({ label, title, detail, failed: false, failureText: null });
  });

  it.each([
    ["ok false", result("read_file", null, { ok: false, text: "Workspace tool failed: No such file: a.ts (call_9)" })],
    ["an approval request", result("write_file", null, { externalFileRequest: { path: "/etc/x" }, text: "Workspace tool failed: No such file: a.ts" })],
    ["a failure text", { id: "f", kind: "result", text: "Workspace tool failed: No such file: a.ts", createdAt: 0, toolName: "read_file" } as AgentToolEvent],
  ])("a failed event with %s shows the tool, the text and the text as Markdown", (_name, event) => {
    expect(view(event)).toEqual({
      label: "Result",
      title: `${event.toolName} failed`,
      detail: "No such file: a.ts",
      failed: true,
      failureText: "Workspace tool failed: No such file: a.ts",
    });
  });

  it.each([
    ["a success with output", { exitCode: 0, stdout: "built\n", stderr: "" }, "Exited with code 0", "built"],
    ["a failure shows its error output", { exitCode: 2, stdout: " \n", stderr: "make: *** No rule\n" }, "Exited with code 2", "make: *** No rule"],
    ["long output keeps its first lines", { exitCode: 0, stdout: "1\n2\n3\n4\n5\n6\n7\n8\n" }, "Exited with code 0", "1\n2\n3\n4\n5\n6…"],
    ["one long line is cut", { exitCode: 0, stdout: "x".repeat(500) }, "Exited with code 0", `${"x".repeat(400)}…`],
    ["output the tool already cut", { exitCode: 0, stdout: "head", stdoutTruncated: true }, "Exited with code 0", "head…"],
    ["no output", { exitCode: 0, stdout: "", stderr: "" }, "Exited with code 0", undefined],
    ["a timed-out command without exit code", { exitCode: null, timedOut: true, stdout: "partial" }, "", "partial"],
  ])("a finished run_command with %s shows the exit code and the head of its output", (_name, record, detail, output) => {
    const event = result("run_command", { command: "make", args: [], ...record });
    const shown = toolEventView(event);
    expect(view(event)).toMatchObject({ title: "Command finished", detail });
    expect(shown.output).toBe(output);
  });

  it("labels a failed web search", () => {
    const event = { id: "w", kind: "web_search", eventType: "web_search.failed", text: "timeout", createdAt: 0, toolName: "web_search" } as AgentToolEvent;
    expect(view(event)).toMatchObject({ label: "Search failed", title: "web_search failed", failed: true });
  });

  it.each([
    ["Read a (call_1)", "Read a"],
    ["Read a (call 1)", "Read a (call 1)"],
    ["(only)", ""],
    ["no id", "no id"],
  ])("%j without its trailing call id is %j", (text, expected) => {
    expect(withoutTrailingCallId(text)).toBe(expected);
  });
});

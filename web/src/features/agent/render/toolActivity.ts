// What the tool activity of an answer shows: runs of consecutive events of
// one file-tool kind, each with a summary label counted from the structured
// results, and a title and detail per event. Labels are message keys with
// parameters; the component translates them.
import type { AgentToolEvent } from "../../../platform/bridge/records";

export type ToolKind = "list" | "search" | "read" | "write" | "modify" | "generic";
export type Label = { key: string; params?: Record<string, string | number> };
export type ToolRun = { kind: ToolKind; events: AgentToolEvent[] };

const KIND_BY_TOOL: Record<string, ToolKind> = {
  list_workspace: "list",
  find_files: "search",
  search_text: "search",
  read_file: "read",
  read_line: "read",
  read_many: "read",
  write_file: "write",
  replace_text: "modify",
  apply_patch: "modify",
};

export function toolKind(event: AgentToolEvent): ToolKind {
  return KIND_BY_TOOL[toolNameOf(event)] ?? "generic";
}

/** The event's tool name, else the name in its structured result. */
export function toolNameOf(event: AgentToolEvent): string {
  if (event.toolName) return event.toolName;
  const wrapper = asRecord(event.modelResult);
  return typeof wrapper?.name === "string" ? wrapper.name : event.eventType ? "web_search" : "";
}

/** Splits a tool event group into runs of consecutive events of the same file-tool kind. */
export function splitToolRuns(events: readonly AgentToolEvent[]): ToolRun[] {
  const runs: ToolRun[] = [];
  for (const event of events) {
    const kind = toolKind(event);
    const last = runs[runs.length - 1];
    if (last && last.kind === kind) last.events.push(event);
    else runs.push({ kind, events: [event] });
  }
  return runs;
}

function asRecord(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function asList(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

/** The tool's own result record inside the structured result the model received. */
export function structuredResult(event: AgentToolEvent): Record<string, unknown> | null {
  const wrapper = asRecord(event.modelResult);
  if (!wrapper) return null;
  return asRecord(wrapper.result) ?? wrapper;
}

export function isFailedToolEvent(event: AgentToolEvent): boolean {
  return (
    event.ok === false ||
    event.eventType === "web_search.failed" ||
    Boolean(event.externalFileRequest) ||
    event.text.startsWith("Workspace tool failed")
  );
}

function isSuccessfulResult(event: AgentToolEvent): boolean {
  return event.kind !== "start" && !isFailedToolEvent(event) && structuredResult(event) !== null;
}

const isImage = (result: Record<string, unknown> | null) => result?.kind === "image";

/** Files read and how many of them were images, for one successful read result. */
function readCounts(event: AgentToolEvent): { files: number; images: number } {
  const result = structuredResult(event);
  if (toolNameOf(event) === "read_many") {
    const files = asList(result?.files).map((entry) => asRecord(asRecord(entry)?.result));
    return { files: files.length, images: files.filter(isImage).length };
  }
  return { files: 1, images: isImage(result) ? 1 : 0 };
}

function distinctPaths(results: unknown[]): number {
  return new Set(results.map((entry) => asRecord(entry)?.path).filter((path) => typeof path === "string")).size;
}

/** How many items one successful result contributes to its run's summary. */
function resultCount(event: AgentToolEvent): number {
  const result = structuredResult(event);
  switch (toolNameOf(event)) {
    case "list_workspace":
      return asList(result?.entries).length;
    case "find_files":
      return asList(result?.results).length;
    case "search_text":
      return distinctPaths(asList(result?.results));
    case "apply_patch":
      return patchFileCount(result);
    default:
      return 1;
  }
}

function patchFileCount(result: Record<string, unknown> | null): number {
  return typeof result?.fileCount === "number" ? result.fileCount : asList(result?.files).length;
}

function patchEditCount(result: Record<string, unknown> | null): number {
  if (typeof result?.editCount === "number") return result.editCount;
  return typeof result?.edits === "number" ? result.edits : asList(result?.edits).length;
}

const SUMMARY_KEYS: Record<Exclude<ToolKind, "generic">, string> = {
  list: "ai.toolEvents.display.listedEntries",
  search: "ai.toolEvents.display.foundFiles",
  read: "ai.toolEvents.display.readFiles",
  write: "ai.toolEvents.display.wroteFiles",
  modify: "ai.toolEvents.display.modifiedFiles",
};

const ACTIVITY_KEYS: Record<Exclude<ToolKind, "generic">, string> = {
  list: "ai.toolEvents.display.listing",
  search: "ai.toolEvents.display.searching",
  read: "ai.toolEvents.display.reading",
  write: "ai.toolEvents.display.writing",
  modify: "ai.toolEvents.display.writing",
};

/** The folded run's summary label. */
export function toolRunSummary(run: ToolRun): Label {
  if (run.kind !== "generic" && !run.events.some(isFailedToolEvent)) {
    const results = run.events.filter(isSuccessfulResult);
    if (results.length === 0) return { key: ACTIVITY_KEYS[run.kind] };
    if (run.kind === "read") {
      const counts = results.map(readCounts);
      const files = counts.reduce((sum, count) => sum + count.files, 0);
      const images = counts.reduce((sum, count) => sum + count.images, 0);
      if (files > 0 && images === files) return { key: "ai.toolEvents.display.viewedImages", params: { count: images } };
      return { key: "ai.toolEvents.display.readFiles", params: { count: files } };
    }
    const count = results.reduce((sum, event) => sum + resultCount(event), 0);
    return { key: SUMMARY_KEYS[run.kind], params: { count } };
  }
  const calls = run.events.filter((event) => event.kind === "start").length;
  const results = run.events.filter((event) => event.kind !== "start").length;
  return { key: "ai.toolEvents.callsOnly", params: { count: calls || results || run.events.length } };
}

const TRAILING_CALL_ID = /\s*\([^()\s]+\)\s*$/;

/** The text without a call id in parentheses at its end. */
export function withoutTrailingCallId(text: string): string {
  return text.replace(TRAILING_CALL_ID, "");
}

const WEB_SEARCH_LABELS: Record<string, string> = {
  "web_search.started": "ai.webSearch.started",
  "web_search.result": "ai.webSearch.result",
  "web_search.failed": "ai.webSearch.failed",
  "web_search.fallback": "ai.webSearch.fallback",
};

/** "Call", "Result" or the web search event's label. */
export function toolEventLabel(event: AgentToolEvent): Label {
  if (event.kind === "web_search") return { key: WEB_SEARCH_LABELS[event.eventType ?? ""] ?? "ai.toolEvents.webSearch" };
  return { key: event.kind === "start" ? "ai.toolEvents.start" : "ai.toolEvents.result" };
}

const START_TITLE_BY_TOOL: Record<string, string> = {
  list_workspace: "ai.toolEvents.display.listing",
  find_files: "ai.toolEvents.display.searching",
  search_text: "ai.toolEvents.display.searching",
  find_references: "ai.toolEvents.display.searching",
  read_file: "ai.toolEvents.display.reading",
  read_line: "ai.toolEvents.display.reading",
  read_many: "ai.toolEvents.display.reading",
  list_symbols: "ai.toolEvents.display.reading",
  go_to_definition: "ai.toolEvents.display.reading",
  get_diagnostics: "ai.toolEvents.display.reading",
  git_status: "ai.toolEvents.display.reading",
  git_diff: "ai.toolEvents.display.reading",
  git_log: "ai.toolEvents.display.reading",
  ui_snapshot: "ai.toolEvents.display.reading",
  write_file: "ai.toolEvents.display.writing",
  replace_text: "ai.toolEvents.display.writing",
  apply_patch: "ai.toolEvents.display.writing",
  run_command: "ai.toolEvents.display.running",
  web_search: "ai.toolEvents.display.webSearching",
};

/** The text after "Workspace tool: " and the tool name, without a trailing call id. */
function startDetail(text: string): string {
  const match = /Workspace tool:\s*\S+\s*([\s\S]*)$/.exec(text);
  return withoutTrailingCallId(match ? match[1] : "").trim();
}

function resultDetail(event: AgentToolEvent, result: Record<string, unknown>): (Label | string)[] {
  const parts: (Label | string)[] = [];
  if (typeof result.path === "string" && result.path.length > 0) {
    parts.push(result.path === "." ? { key: "ai.toolEvents.display.workspaceRoot" } : result.path);
  }
  const name = toolNameOf(event);
  if (name === "read_file" || name === "write_file") {
    const chars = typeof result.chars === "number" ? result.chars : typeof result.originalChars === "number" ? result.originalChars : null;
    const count = chars ?? (typeof result.contents === "string" ? [...result.contents].length : null);
    if (count !== null && !isImage(result)) parts.push({ key: "ai.toolEvents.display.chars", params: { count } });
  }
  if (name === "run_command" && typeof result.exitCode === "number") {
    parts.push({ key: "terminal.exitedWithCode", params: { code: result.exitCode } });
  }
  if (result.truncated === true) parts.push({ key: "ai.toolEvents.display.truncated" });
  return parts;
}

/** How much of a command's output its row shows: the first lines, up to a few hundred characters. */
export const COMMAND_OUTPUT_HEAD_LINES = 6;
export const COMMAND_OUTPUT_HEAD_CHARS = 400;

/**
 * The head of a finished command's output as its result record holds it:
 * standard output, else standard error, cut to the first lines with "…"
 * where something was left out (here or already by the tool).
 */
export function commandOutputHead(result: Record<string, unknown>): string | null {
  const stdout = typeof result.stdout === "string" ? result.stdout : "";
  const stderr = typeof result.stderr === "string" ? result.stderr : "";
  const useStdout = stdout.trim().length > 0;
  const text = (useStdout ? stdout : stderr).replace(/\s+$/, "");
  if (!text.trim()) return null;
  let head = text.split(/\r?\n/).slice(0, COMMAND_OUTPUT_HEAD_LINES).join("\n");
  if ([...head].length > COMMAND_OUTPUT_HEAD_CHARS) head = [...head].slice(0, COMMAND_OUTPUT_HEAD_CHARS).join("");
  const cutByTool = result[useStdout ? "stdoutTruncated" : "stderrTruncated"] === true;
  return head.length < text.length || cutByTool ? `${head}…` : head;
}

function resultTitle(event: AgentToolEvent, result: Record<string, unknown>): Label | null {
  const results = asList(result.results);
  switch (toolNameOf(event)) {
    case "list_workspace":
      return { key: "ai.toolEvents.display.listedEntries", params: { count: asList(result.entries).length } };
    case "find_files":
      return { key: "ai.toolEvents.display.foundFiles", params: { count: results.length } };
    case "search_text": {
      const fileCount = distinctPaths(results);
      return fileCount > 0
        ? { key: "ai.toolEvents.display.searchedMatchesFiles", params: { count: results.length, fileCount } }
        : { key: "ai.toolEvents.display.searchedMatches", params: { count: results.length } };
    }
    case "read_file":
    case "read_many": {
      const counts = readCounts(event);
      return counts.files > 0 && counts.images === counts.files
        ? { key: "ai.toolEvents.display.viewedImages", params: { count: counts.images } }
        : { key: "ai.toolEvents.display.readFiles", params: { count: counts.files } };
    }
    case "read_line":
      return { key: "ai.toolEvents.display.readLines", params: { start: String(result.startLine ?? ""), end: String(result.endLine ?? "") } };
    case "write_file":
      return { key: "ai.toolEvents.display.wroteFiles", params: { count: 1 } };
    case "replace_text":
      return { key: "ai.toolEvents.display.replacedText" };
    case "apply_patch":
      return { key: "ai.toolEvents.display.appliedPatch", params: { editCount: patchEditCount(result), fileCount: patchFileCount(result) } };
    case "web_search":
      return { key: "ai.toolEvents.display.webResults", params: { count: results.length } };
    case "run_command":
      return { key: "ai.toolEvents.display.commandFinished" };
    default:
      return null;
  }
}

export type ToolEventView = {
  label: Label;
  title: Label | string;
  /** Parts joined by " - " when drawn. */
  detail: (Label | string)[];
  failed: boolean;
  /** The failure's full text, drawn as Markdown. */
  failureText: string | null;
  /** The head of a command's output, drawn as preformatted text. */
  output?: string;
};

/** Title, detail and failure text of one tool event. */
export function toolEventView(event: AgentToolEvent): ToolEventView {
  const label = toolEventLabel(event);
  const name = toolNameOf(event);
  const visibleText = withoutTrailingCallId(event.text);
  if (isFailedToolEvent(event)) {
    const detail = visibleText.replace(/^Workspace tool failed:?\s*/, "").trim();
    return {
      label,
      title: { key: "ai.toolEvents.display.failed", params: { tool: name || "tool" } },
      detail: detail ? [detail] : [],
      failed: true,
      failureText: visibleText,
    };
  }
  if (event.kind === "start" || event.eventType === "web_search.started") {
    const key =
      START_TITLE_BY_TOOL[name] ?? (event.kind === "web_search" ? "ai.toolEvents.display.webSearching" : "ai.toolEvents.display.calling");
    const detail = startDetail(event.text);
    return { label, title: { key }, detail: detail ? [detail] : [], failed: false, failureText: null };
  }
  const result = structuredResult(event);
  const title = result ? resultTitle(event, result) : null;
  const output = result && name === "run_command" ? commandOutputHead(result) : null;
  return {
    label,
    title: title ?? visibleText,
    detail: result ? resultDetail(event, result) : [],
    failed: false,
    failureText: null,
    ...(output ? { output } : {}),
  };
}

// One declarative table of the stored session records and a checker that walks
// it. A record is valid when it is an object, every required key has its type
// and allowed value, and every optional key that is present does too; nested
// records are checked the same way. Keys the table does not list are allowed
// and kept as they are.

type Check =
  | { type: "text"; nonEmpty?: boolean; oneOf?: readonly string[]; nullable?: boolean }
  | { type: "number"; integer?: boolean; min?: number; above?: number }
  | { type: "boolean" }
  | { type: "array"; of: Check }
  | { type: "record"; name: RecordName; nullable?: boolean }
  | { type: "json" }
  | { type: "any" }
  | { type: "union"; by: string; variants: Record<string, Record<string, Field>>; base: Record<string, Field> };

type Field = Check & { optional?: boolean };

export type RecordName =
  | "ImageAttachment"
  | "ContextReference"
  | "SlashCommand"
  | "ResponseMetrics"
  | "ContextTokenStats"
  | "AgentResponseItem"
  | "ExternalFileRequest"
  | "AgentToolEvent"
  | "AgentSubagent"
  | "CreatedFile"
  | "ModifiedFile"
  | "ExternalFileAccessApproval"
  | "RunBlocker"
  | "AgentRuntimeEvent"
  | "AgentMessage"
  | "AgentSessionFields"
  | "SessionRun";

const text = (rule: Omit<Extract<Check, { type: "text" }>, "type"> = {}): Field => ({ type: "text", ...rule });
const nonEmpty: Field = text({ nonEmpty: true });
const time: Field = { type: "number" };
const optional = (field: Field): Field => ({ ...field, optional: true });
const record = (name: RecordName, nullable = false): Field => ({ type: "record", name, nullable });
const arrayOf = (of: Check): Field => ({ type: "array", of });

export const MESSAGE_STATUSES = ["queued", "steering", "sent", "streaming", "done", "error", "cancelled", "failed"] as const;
export const TURN_PHASES = [
  "starting",
  "calling_model",
  "waiting_for_tool",
  "running_tool",
  "synthesizing",
  "completed",
  "blocked",
  "failed",
  "cancelled",
] as const;
export const RUN_OUTCOMES = ["answered", "completed", "blocked", "failed", "failed_recoverable", "cancelled"] as const;
export const REASONING_EFFORTS = ["minimal", "low", "medium", "high", "xhigh", "max"] as const;
const RUNTIME_EVENT_TYPES = [
  "meta",
  "delta",
  "tool_start",
  "tool_result",
  "subagent_start",
  "subagent_result",
  "web_search.started",
  "web_search.result",
  "web_search.failed",
  "web_search.fallback",
  "patch",
  "done",
  "error",
  "cancelled",
];
const FILE_OPERATIONS = ["read", "write", "replace", "runCommand"];
const effort = optional(text({ oneOf: REASONING_EFFORTS }));

const RECORDS: Record<RecordName, Record<string, Field>> = {
  ImageAttachment: { id: nonEmpty, name: text(), mimeType: nonEmpty, dataUrl: nonEmpty },
  ContextReference: {
    id: nonEmpty,
    kind: text({ oneOf: ["file", "directory", "selection"] }),
    label: nonEmpty,
    path: nonEmpty,
    text: optional(text()),
    languageName: optional(text()),
    startLine: optional(time),
    startColumn: optional(time),
    endLine: optional(time),
    endColumn: optional(time),
    truncated: optional({ type: "boolean" }),
    originalLength: optional(time),
  },
  SlashCommand: {
    id: nonEmpty,
    domain: text({ oneOf: ["internal", "workspaceSkill", "userSkill"] }),
    name: nonEmpty,
    label: nonEmpty,
    description: text(),
    prompt: nonEmpty,
    allowEmptyMessage: optional({ type: "boolean" }),
  },
  ResponseMetrics: {
    outputTokens: { type: "number", integer: true, min: 0 },
    durationMs: { type: "number", above: 0 },
    tokensPerSecond: { type: "number", min: 0 },
  },
  ContextTokenStats: {
    usedTokens: { type: "number", integer: true, min: 0 },
    contextTokenLimit: { type: "number", integer: true, above: 0 },
    usageRatio: { type: "number", min: 0 },
    shouldAutoCompact: { type: "boolean" },
  },
  AgentResponseItem: {
    kind: {
      type: "union",
      by: "kind",
      base: { id: nonEmpty, createdAt: time },
      variants: { text: { content: text() }, tool_events: { events: arrayOf(record("AgentToolEvent")) } },
    },
  },
  ExternalFileRequest: { path: nonEmpty, operation: text({ oneOf: FILE_OPERATIONS }), reason: text() },
  AgentToolEvent: {
    id: nonEmpty,
    kind: text({ oneOf: ["start", "result", "web_search"] }),
    text: text(),
    createdAt: time,
    eventType: optional(
      text({ oneOf: ["web_search.started", "web_search.result", "web_search.failed", "web_search.fallback"] }),
    ),
    toolName: optional(text()),
    toolCallId: optional(text()),
    toolActionKey: optional(text()),
    toolPhase: optional(text({ oneOf: ["start", "result"] })),
    ok: optional({ type: "boolean" }),
    externalFileRequest: optional(record("ExternalFileRequest", true)),
    modelResult: optional({ type: "json" }),
  },
  AgentSubagent: {
    id: nonEmpty,
    name: nonEmpty,
    prompt: nonEmpty,
    status: text({ oneOf: ["running", "done", "error", "cancelled"] }),
    createdAt: time,
    updatedAt: time,
    role: optional(text()),
    providerId: optional(text()),
    modelId: optional(text()),
    model: optional(text()),
    result: optional(text()),
    error: optional(text()),
    reasoningEffort: effort,
  },
  CreatedFile: { path: nonEmpty, name: nonEmpty },
  ModifiedFile: {
    path: nonEmpty,
    name: nonEmpty,
    status: text({ oneOf: ["added", "modified", "deleted", "renamed"] }),
    unifiedDiff: text(),
    additions: { type: "number", min: 0 },
    deletions: { type: "number", min: 0 },
    oldPath: optional(text()),
    truncated: optional({ type: "boolean" }),
    external: optional({ type: "boolean" }),
    restoreContents: optional(text({ nullable: true })),
    restoreEncoding: optional(text({ nullable: true, oneOf: ["utf-8", "utf-8-bom", "gbk"] })),
  },
  ExternalFileAccessApproval: {
    paths: arrayOf(nonEmpty),
    operation: text({ oneOf: [...FILE_OPERATIONS, "readWrite"] }),
    approvedAt: time,
  },
  RunBlocker: { reason: text(), nextAction: optional(text({ nullable: true })) },
  AgentRuntimeEvent: {
    id: nonEmpty,
    type: text({ oneOf: RUNTIME_EVENT_TYPES }),
    createdAt: time,
    turnId: optional(text()),
    phase: optional(text({ oneOf: TURN_PHASES })),
    outcome: optional(text({ oneOf: RUN_OUTCOMES })),
    blocker: optional(record("RunBlocker")),
    text: optional(text()),
    error: optional(text()),
    model: optional(text()),
    reasoningEffort: effort,
    toolName: optional(text()),
    toolCallId: optional(text()),
    toolActionKey: optional(text()),
    toolPhase: optional(text({ oneOf: ["start", "result"] })),
    toolOk: optional({ type: "boolean" }),
    subagentId: optional(text()),
    modifiedFiles: optional(arrayOf(text())),
  },
  AgentMessage: {
    id: nonEmpty,
    role: text({ oneOf: ["user", "assistant"] }),
    content: text(),
    createdAt: time,
    status: optional(text({ oneOf: MESSAGE_STATUSES })),
    providerId: optional(text()),
    modelId: optional(text()),
    model: optional(text()),
    reasoningEffort: effort,
    contextSummary: optional(text()),
    contextTokenStats: optional(record("ContextTokenStats")),
    inputImageCount: optional({ type: "number", integer: true, above: 0 }),
    inputImageLabels: optional(arrayOf(nonEmpty)),
    images: optional(arrayOf(record("ImageAttachment"))),
    contextReferences: optional(arrayOf(record("ContextReference"))),
    slashCommands: optional(arrayOf(record("SlashCommand"))),
    responseMetrics: optional(record("ResponseMetrics")),
    patchStatus: optional(text({ oneOf: ["pending", "applied", "failed"] })),
    responseItems: optional(arrayOf(record("AgentResponseItem"))),
    toolEvents: optional(arrayOf(record("AgentToolEvent"))),
    subagents: optional(arrayOf(record("AgentSubagent"))),
    createdFiles: optional(arrayOf(record("CreatedFile"))),
    modifiedFiles: optional(arrayOf(record("ModifiedFile"))),
    runtimePhase: optional(text({ oneOf: TURN_PHASES })),
    runtimeOutcome: optional(text({ oneOf: RUN_OUTCOMES })),
    blocker: optional(record("RunBlocker")),
    runtimeEvents: optional(arrayOf(record("AgentRuntimeEvent"))),
    externalFileAccessApprovals: optional(arrayOf(record("ExternalFileAccessApproval"))),
    patchProposal: optional({ type: "json" }),
  },
  // The session's own fields; its messages are checked one by one so that an
  // invalid message can be set aside without losing the session.
  AgentSessionFields: {
    id: nonEmpty,
    title: text(),
    createdAt: time,
    updatedAt: time,
    messages: arrayOf({ type: "any" }),
    lastViewedAt: optional(time),
    completedNoticeAt: optional(time),
    completedNoticeMessageId: optional(text()),
    providerId: optional(text()),
    modelId: optional(text()),
    model: optional(text()),
    reasoningEffort: effort,
    contextTokenStats: optional(record("ContextTokenStats")),
  },
  SessionRun: {
    id: nonEmpty,
    sessionId: nonEmpty,
    messageId: nonEmpty,
    turnId: nonEmpty,
    createdAt: time,
    updatedAt: time,
    status: optional(text({ oneOf: MESSAGE_STATUSES })),
    phase: optional(text({ oneOf: TURN_PHASES })),
    outcome: optional(text({ oneOf: RUN_OUTCOMES })),
    blocker: optional(record("RunBlocker")),
    model: optional(text()),
    reasoningEffort: effort,
    events: arrayOf(record("AgentRuntimeEvent")),
    modifiedFiles: optional(arrayOf(nonEmpty)),
  },
};

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function onlyFiniteNumbers(value: unknown): boolean {
  if (typeof value === "number") return Number.isFinite(value);
  if (Array.isArray(value)) return value.every(onlyFiniteNumbers);
  if (isObject(value)) return Object.values(value).every(onlyFiniteNumbers);
  return true;
}

function checkValue(check: Check, value: unknown, owner: Record<string, unknown>): boolean {
  switch (check.type) {
    case "text":
      if (value === null) return check.nullable === true;
      if (typeof value !== "string") return false;
      if (check.nonEmpty && value.length === 0) return false;
      return !check.oneOf || check.oneOf.includes(value);
    case "number":
      if (typeof value !== "number" || !Number.isFinite(value)) return false;
      if (check.integer && !Number.isInteger(value)) return false;
      if (check.min !== undefined && value < check.min) return false;
      return check.above === undefined || value > check.above;
    case "boolean":
      return typeof value === "boolean";
    case "array":
      return Array.isArray(value) && value.every((element) => checkValue(check.of, element, owner));
    case "record":
      if (value === null) return check.nullable === true;
      return isValidRecord(check.name, value);
    case "json":
      return onlyFiniteNumbers(value);
    case "any":
      return true;
    case "union": {
      const variant = typeof value === "string" ? check.variants[value] : undefined;
      return variant !== undefined && checkFields({ ...check.base, ...variant }, owner);
    }
  }
}

function checkFields(fields: Record<string, Field>, value: Record<string, unknown>): boolean {
  for (const [key, field] of Object.entries(fields)) {
    if (!(key in value) || value[key] === undefined) {
      if (field.optional) continue;
      return false;
    }
    if (!checkValue(field, value[key], value)) return false;
  }
  return true;
}

/** True when `value` is a valid record of the named kind, nested records included. */
export function isValidRecord(name: RecordName, value: unknown): boolean {
  return isObject(value) && checkFields(RECORDS[name], value);
}

export function isValidAgentMessage(value: unknown): boolean {
  return isValidRecord("AgentMessage", value);
}

/** A session's own fields; its messages are checked one by one. */
export function isValidAgentSessionFields(value: unknown): boolean {
  return isValidRecord("AgentSessionFields", value);
}

export function isValidAgentSession(value: unknown): boolean {
  return isValidAgentSessionFields(value) && (value as { messages: unknown[] }).messages.every(isValidAgentMessage);
}

export function isValidSessionRun(value: unknown): boolean {
  return isValidRecord("SessionRun", value);
}

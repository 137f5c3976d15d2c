// Shapes of the backend records the interface reads, written by hand once.
// The generated wrappers in ./commands type their replies with these where a
// name is declared here; a record not declared here stays an open object.
// Features import records from this module and never declare their own.

/** The derived settings the backend reads from `providers.json`. */
export type ProviderSettings = {
  mode: string;
  baseUrl: string;
  apiKey: string;
  model: string;
  reasoningEffort: string;
  fileAccessMode: string;
};

/** Reply of `ai_read_models_config` and `ai_write_models_config`. */
export type ModelsConfigSnapshot = {
  path: string;
  rulesPath: string;
  contents: string;
  settings: ProviderSettings;
};

/** Reply of `ai_read_global_rules_file` and `ai_write_global_rules_file`. */
export type GlobalRulesFile = {
  path: string;
  contents: string;
};

/** Reply of `ai_read_user_profile` and `ai_write_user_profile`; `contents` is null when no profile exists. */
export type UserProfileFile = {
  path: string;
  contents: string | null;
};

/** Reply of `ai_fetch_provider_models`. */
export type ProviderModelList = {
  normalizedBaseUrl: string;
  models: { id: string }[];
};

/** Reply of `ai_test_model` and `ai_test_connection`. */
export type ConnectionTestResult = {
  ok: boolean;
  message: string;
  normalizedBaseUrl: string | null;
};

/** Reply of `ai_test_web_search_broker`. */
export type WebSearchBrokerTestResult = {
  ok: boolean;
  message: string;
};

export type AiWebSearchBrokerConfig = {
  enabled?: boolean | null;
  baseUrl?: string | null;
  token?: string | null;
  fallbackMode?: string | null;
  disabledReason?: string | null;
  accountUsername?: string | null;
  accountDeviceId?: string | null;
  accountDeviceTrustToken?: string | null;
};

/** One model of a provider profile; the backend reads `id`, `thinking` and `maxOutputTokens`. */
export type AiConfiguredModelConfig = {
  id?: string | null;
  thinking?: boolean | null;
  maxOutputTokens?: number | null;
};

/** One provider profile; the backend reads `id`, `type`, `webSearch` and `models`. */
export type AiConfiguredProviderConfig = {
  id?: string | null;
  type?: string | null;
  webSearch?: boolean | null;
  models?: AiConfiguredModelConfig[];
};

/**
 * The AI settings sent with every agent request and the three test
 * commands. The interface sends its whole settings record; members the
 * backend does not declare are ignored there.
 */
export type AiProviderConfig = {
  mode: string;
  baseUrl?: string | null;
  apiKey?: string | null;
  model?: string | null;
  reasoningEffort?: string | null;
  fileAccessMode?: string | null;
  selectedProviderId?: string | null;
  selectedModelId?: string | null;
  webSearchBroker?: AiWebSearchBrokerConfig | null;
  subagentConfig?: AiProviderConfig | null;
  providers?: AiConfiguredProviderConfig[];
};

/** Token use of a request against a model's context window. */
export type ContextTokenStats = {
  usedTokens: number;
  contextTokenLimit: number;
  usageRatio: number;
  shouldAutoCompact: boolean;
};

/** Reply of the five session commands that read or write the session document. */
export type SessionRunsReadResult = {
  path: string;
  contents: string | null;
};

/** A context reference as the interface keeps it: the request's reference plus an `id`. */
export type AgentContextReference = {
  id: string;
  kind: "file" | "directory" | "selection";
  label: string;
  path: string;
  text?: string;
  languageName?: string;
  startLine?: number;
  startColumn?: number;
  endLine?: number;
  endColumn?: number;
  truncated?: boolean;
  originalLength?: number;
};

export type AiSlashCommandDomain = "internal" | "workspaceSkill" | "userSkill";

/** One slash command as `ai_list_slash_commands` lists it and a request carries it. */
export type AiSlashCommandSelection = {
  id: string;
  domain: AiSlashCommandDomain;
  name: string;
  label: string;
  description: string;
  prompt: string;
  allowEmptyMessage?: boolean;
};

/** Reply of `ai_list_slash_commands`. */
export type SlashCommandList = { commands: AiSlashCommandSelection[] };

export type AgentImageAttachment = { id: string; name: string; mimeType: string; dataUrl: string };

export type RunBlocker = { reason: string; nextAction?: string | null };

/** One recorded stream event of a run. */
export type AgentRuntimeEvent = {
  id: string;
  type: string;
  createdAt: number;
  turnId?: string;
  phase?: string;
  outcome?: string;
  blocker?: RunBlocker;
  text?: string;
  error?: string;
  model?: string;
  reasoningEffort?: string;
  toolName?: string;
  toolCallId?: string;
  toolActionKey?: string;
  toolPhase?: string;
  toolOk?: boolean;
  subagentId?: string;
  modifiedFiles?: string[];
  [key: string]: unknown;
};

export type AgentToolEvent = {
  id: string;
  kind: "start" | "result" | "web_search";
  text: string;
  createdAt: number;
  eventType?: string;
  toolName?: string;
  toolCallId?: string;
  toolActionKey?: string;
  toolPhase?: "start" | "result";
  ok?: boolean;
  externalFileRequest?: Record<string, unknown> | null;
  modelResult?: unknown;
  [key: string]: unknown;
};

export type AgentResponseItem =
  | { id: string; createdAt: number; kind: "text"; content: string; [key: string]: unknown }
  | { id: string; createdAt: number; kind: "tool_events"; events: AgentToolEvent[]; [key: string]: unknown };

export type AgentSubagent = {
  id: string;
  name: string;
  prompt: string;
  status: "running" | "done" | "error" | "cancelled";
  createdAt: number;
  updatedAt: number;
  [key: string]: unknown;
};

export type AgentModifiedFile = { path: string; name: string; status: string; [key: string]: unknown };

/** One message of a stored agent session; unlisted keys are kept as they are. */
export type AgentMessage = {
  id: string;
  role: "user" | "assistant";
  content: string;
  createdAt: number;
  status?: string;
  providerId?: string;
  modelId?: string;
  model?: string;
  reasoningEffort?: string;
  contextSummary?: string;
  contextTokenStats?: ContextTokenStats;
  images?: AgentImageAttachment[];
  contextReferences?: AgentContextReference[];
  slashCommands?: AiSlashCommandSelection[];
  responseItems?: AgentResponseItem[];
  toolEvents?: AgentToolEvent[];
  subagents?: AgentSubagent[];
  createdFiles?: { path: string; name: string }[];
  modifiedFiles?: AgentModifiedFile[];
  runtimePhase?: string;
  runtimeOutcome?: string;
  blocker?: RunBlocker;
  runtimeEvents?: AgentRuntimeEvent[];
  responseMetrics?: { outputTokens: number; durationMs: number; tokensPerSecond: number };
  [key: string]: unknown;
};

/** One stored agent session; unlisted keys are kept as they are. */
export type AgentSession = {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  messages: AgentMessage[];
  lastViewedAt?: number;
  completedNoticeAt?: number;
  completedNoticeMessageId?: string;
  providerId?: string;
  modelId?: string;
  model?: string;
  reasoningEffort?: string;
  contextTokenStats?: ContextTokenStats;
  [key: string]: unknown;
};

/** One agent turn as recorded for recovery and inspection. */
export type SessionRun = {
  id: string;
  sessionId: string;
  messageId: string;
  turnId: string;
  createdAt: number;
  updatedAt: number;
  status?: string;
  phase?: string;
  outcome?: string;
  blocker?: RunBlocker;
  model?: string;
  reasoningEffort?: string;
  events: AgentRuntimeEvent[];
  modifiedFiles?: string[];
  [key: string]: unknown;
};

export type SessionRunSummary = {
  id: string;
  sessionId: string;
  messageId: string;
  turnId: string;
  createdAt: number;
  updatedAt: number;
  status?: string;
  phase?: string;
  outcome?: string;
  classification: string;
  recoverable: boolean;
  blocker?: RunBlocker;
  eventCount: number;
  modifiedFiles: string[];
};

/** Reply of `ai_inspect_workspace_session_runs`, and the interface's own inspection. */
export type WorkspaceSessionRunsInspection = {
  path: string;
  runs: SessionRunSummary[];
  latestRun: SessionRunSummary | null;
  activeRun: SessionRunSummary | null;
  hasInterruptedRun: boolean;
};

export type AiSelectionContext = {
  path: string;
  text: string;
  startLine: number;
  startColumn: number;
  endLine: number;
  endColumn: number;
  truncated?: boolean;
  originalLength?: number;
};

export type AiCurrentFileContext = {
  path: string;
  name: string;
  languageName: string;
  contentLength: number;
  dirty: boolean;
  readonly: boolean;
};

export type AiOpenTabContext = { path: string; name: string; languageName: string; dirty: boolean };

export type AiSearchResultContext = { path: string; line: number; column: number; preview: string };

/** One runtime event as carried in a recovery record (`runtimeRecovery.recentEvents`). */
export type AiRuntimeRecoveryEvent = {
  id: string;
  type: string;
  createdAt: number;
  toolName?: string;
  toolCallId?: string;
  actionKey?: string;
  ok?: boolean;
  text?: string;
};

/** How far an interrupted run had come, sent with its retry as `runtimeRecovery`. */
export type AiRuntimeRecoveryContext = {
  previousMessageId: string;
  previousTurnId?: string;
  phase?: string;
  eventCount: number;
  completedToolResults: number;
  failedToolResults: number;
  modifiedFiles: string[];
  lastSafeEvent?: AiRuntimeRecoveryEvent;
  recentEvents: AiRuntimeRecoveryEvent[];
};

/** The context payload of an agent request. */
export type AiContextPayload = {
  workspacePath: string | null;
  currentFile: AiCurrentFileContext | null;
  selection: AiSelectionContext | null;
  openTabs: AiOpenTabContext[];
  searchResults: AiSearchResultContext[];
  references: AgentContextReference[];
  slashCommands?: AiSlashCommandSelection[];
  externalFileApprovals?: unknown[];
  pendingApprovedWorkspaceToolCalls?: unknown[];
  runtimeRecovery?: unknown;
};

/** One earlier message sent with a request. */
export type AiConversationHistoryMessage = {
  role: "user" | "assistant";
  content: string;
  images?: AgentImageAttachment[];
};

/** An approval request that a tool result carries when the policy held a call back. */
export type AiExternalFileAccessRequest = {
  path: string;
  operation: string;
  reason?: string;
  scope?: string | null;
  approvalKey?: string | null;
  paths?: string[] | null;
};

/** One file a run changed, as the stream events and `ai_apply_patch` report it. */
export type AiModifiedFile = {
  path: string;
  name?: string;
  status?: string;
  oldPath?: string | null;
  unifiedDiff?: string;
  additions?: number;
  deletions?: number;
  truncated?: boolean | null;
  external?: boolean | null;
  restoreContents?: string | null;
  restoreEncoding?: string | null;
  /** SHA-256 of the file's bytes when the record was built; null for a deletion. */
  afterSha256?: string | null;
};

export type AiPatchProposal = {
  id: string;
  sessionId: string;
  messageId: string;
  path: string;
  rangeStart: number;
  rangeEnd: number;
  expectedText: string;
  replacementText: string;
  diff: string;
};

/** One event of an agent run (`brackwen-ai-stream` and the reply's `events`); every key may be null. */
export type AiStreamEvent = {
  type: string;
  sessionId?: string | null;
  messageId?: string | null;
  turnId?: string | null;
  model?: string | null;
  reasoningEffort?: string | null;
  phase?: string | null;
  outcome?: string | null;
  blocker?: RunBlocker | null;
  text?: string | null;
  contextSummary?: string | null;
  inputTokenStats?: { usedTokens?: number | null } | null;
  inputImageCount?: number | null;
  toolResult?: {
    name?: string | null;
    ok?: boolean | null;
    createdFile?: { path: string; name?: string | null } | null;
    externalFileRequest?: AiExternalFileAccessRequest | null;
    modelResult?: unknown;
  } | null;
  toolName?: string | null;
  toolCallId?: string | null;
  toolActionKey?: string | null;
  toolPhase?: string | null;
  toolOk?: boolean | null;
  subagent?: Record<string, unknown> | null;
  patch?: AiPatchProposal | null;
  modifiedFiles?: AiModifiedFile[] | null;
  error?: string | null;
  status?: string | null;
};

/** Reply of `ai_generate_response`. */
export type AiChatResponse = { sessionId: string; events: AiStreamEvent[] };

/** The request of `ai_generate_response`. */
export type AiChatRequest = {
  sessionId: string;
  messageId: string;
  streamId: string;
  message: string;
  images: AgentImageAttachment[];
  history: AiConversationHistoryMessage[];
  mode: string;
  config: AiProviderConfig;
  context: AiContextPayload;
  locale: string;
};

/** One pending tool call replayed after an approval. */
export type ApprovedWorkspaceToolCall = { id?: string; name: string; arguments: unknown };

/** One change of `ai_restore_modified_files`; `expectedSha256` null means the file must be absent. */
export type AiRestoreModifiedFileChange = {
  path: string;
  restoreContents: string | null;
  restoreEncoding: string | null;
  expectedSha256?: string | null;
};

/** Reply of `ai_apply_patch`. */
export type AppliedAiPatch = {
  proposalId: string;
  path: string;
  contents: string;
  encoding: string;
  size?: number;
  modifiedMs: number;
  modifiedFile?: AiModifiedFile;
};

/** Reply of `ai_restore_modified_files`. */
export type RestoredFiles = {
  files: { path: string; deleted: boolean; contents: string | null; encoding: string | null; size: number; modifiedMs: number }[];
};

/** The request of `ai_restore_modified_files`. */
export type AiRestoreModifiedFilesRequest = { files: AiRestoreModifiedFileChange[] };

/** The request of `ai_apply_patch`: a proposal's fields, its `id` sent as `proposalId`. */
export type ApplyAiPatchRequest = Omit<AiPatchProposal, "id" | "diff"> & { proposalId: string };

/** One entry of a folder listing and the reply of the file tree's commands. */
export type FileTreeEntry = {
  path: string;
  name: string;
  kind: "file" | "directory";
  readonly: boolean;
  has_children: boolean;
};

/** Reply of `open_file`; a large file carries only the chunk between `chunk_start` and `chunk_end`. */
export type OpenedTextFile = {
  path: string;
  name: string;
  contents: string;
  encoding: string;
  size: number;
  readonly: boolean;
  large_file: boolean;
  chunk_start: number;
  chunk_end: number;
  modified_ms: number;
};

/** Reply of `open_pdf_file`. */
export type OpenedPdfFile = {
  path: string;
  name: string;
  data_base64: string;
  size: number;
  readonly: boolean;
  modified_ms: number;
};

/** Reply of `open_image_file`. */
export type OpenedImageFile = {
  path: string;
  name: string;
  data_base64: string;
  mime_type: string;
  size: number;
  readonly: boolean;
  modified_ms: number;
};

/** Reply of `open_office_file`. */
export type OfficePreviewDocument = {
  path: string;
  name: string;
  format: string;
  markdown: string;
  truncated: boolean;
  images: { id: string; mime_type: string; data_base64: string }[];
  images_incomplete: boolean;
  size: number;
  modified_ms: number;
};

/** The request of `save_file`. */
export type SaveFileRequest = { path: string; contents: string; encoding: string };

/** Reply of `save_file` and `save_image_file`. */
export type SavedFileInfo = { path: string; size: number; modified_ms: number };

/** The requests of `rename_path` and `move_path`. */
export type PathNameRequest = { path: string; name: string };
export type PathMoveRequest = { path: string; parent: string };

/** One hit of `search_text`; line and column count from 1. */
export type TextSearchHit = { path: string; line: number; column: number; preview: string };

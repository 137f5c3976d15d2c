// The run lifecycle of the agent panel: sending a request and following its
// stream, steering and stopping, and the race between the live events and
// the command's reply. Plain functions over a host object, so the whole
// lifecycle runs against a fake bridge in tests.
import type {
  AgentContextReference,
  AgentImageAttachment,
  AgentMessage,
  AiChatRequest,
  AiChatResponse,
  AiSlashCommandSelection,
  AiStreamEvent,
  ApprovedWorkspaceToolCall,
} from "../../../platform/bridge/records";
import type { Unlisten } from "../../../platform/bridge/runtime";
import { i18nMessage, type StatusMessage } from "../../../shared/i18n/model/translate";
import { isAttachmentImagePath } from "../../../shared/model/image-files";
import { modelDisplayName } from "../../../workbench/ai-settings/model/editor-model";
import { getSelectedAiModel, getSelectedAiProvider, providerNeedsAttention, type AiSettings } from "../../../workbench/ai-settings/model/model";
import { fitRequestToContextBudget } from "../model/budget/compact";
import { contextTokenLimitForModel, contextTokenStatsForSessionUpdate } from "../model/budget/tokens";
import { composeAgentRequest, parseAgentMessageCopyText } from "../model/compose/request";
import { emptyMessageSlashCommandPrompt } from "../model/compose/slash";
import { createId, isDefaultSessionTitle, titleFromMessage, type SessionState } from "../model/sessions/model";
import { foldStreamEventIntoSession } from "../stream/fold";
import { appendErrorText, appendModifiedFiles, appendRuntimeEvent } from "../stream/records";
import { createAiStreamEventBatcher, type AiStreamEventBatcher, type BatchScheduler } from "./batcher";
import { NO_BROKER_ACCESS, requestProviderConfig, type BrokerAccess } from "./config";
import { GenerationRegistry, type ActiveGeneration, type GenerationIdentity } from "./registry";
import { remoteMessageFromStreamEvents, type RemoteFinalResult } from "./remote";
import { assistantFinalAnswerText } from "../model/text/protocol";
import { replaySchedule } from "./replay";

export type ComposeMode = "agent" | "plan" | "ask";

export const GENERATION_CANCELLED_BY_USER = "Generation cancelled by the user.";

export type RunBridge = {
  generate: (request: AiChatRequest) => Promise<AiChatResponse>;
  cancel: (sessionId: string) => Promise<boolean>;
  /** Subscribes to one stream id's events; null when subscribing failed. */
  listen: (streamId: string, handler: (event: AiStreamEvent) => void) => Unlisten | null;
};

export type ComposerSnapshot = {
  text: string;
  images: readonly AgentImageAttachment[];
  slashCommands: readonly AiSlashCommandSelection[];
};

/** What the panel gives the lifecycle: state access, settings, composer, texts and the later issues' hooks. */
export type RunHost = {
  bridge: RunBridge;
  getState: () => SessionState;
  /** Applies a change to the session state of a workspace; ignored once another workspace is shown. */
  updateState: (workspaceKey: string, update: (state: SessionState) => SessionState) => void;
  getSettings: () => AiSettings;
  getWorkspacePath: () => string | null;
  getLocale: () => string;
  getComposeMode: () => ComposeMode;
  getComposer: () => ComposerSnapshot;
  clearComposer: () => void;
  getContextReferences: () => readonly AgentContextReference[];
  /** Drops the references that last for one request only. */
  consumeContextReferences: () => void;
  rememberInput: (text: string) => void;
  setStatus: (message: StatusMessage) => void;
  openSettings: () => void;
  translate: (key: string) => string;
  localizeError: (error: unknown) => string;
  onRunningSessionsChange: (sessionIds: string[]) => void;
  batchScheduler: BatchScheduler | null;
  setTimer: (callback: () => void, ms: number) => unknown;
  now: () => number;
  monotonicNow: () => number;
  brokerAccess?: () => BrokerAccess;
  /** The completion feedback of a finished answer. */
  markSessionCompleted?: (sessionId: string, assistantId: string) => void;
  /** Files a run created or changed, for the workbench to refresh. */
  onAgentChangedFiles?: (paths: string[]) => void;
  reportRemoteCommandResult?: (remoteRequestId: string, result: RemoteFinalResult) => void;
};

export type SendOptions = {
  workspaceKey?: string;
  sessionId?: string;
  queuedUserMessageId?: string;
  userMessageStatusOnStart?: string;
  historyBeforeMessageId?: string;
  contextReferences?: readonly AgentContextReference[];
  slashCommands?: readonly AiSlashCommandSelection[];
  interruptedRunResumeContext?: string;
  runtimeRecovery?: unknown;
  externalFileApprovals?: string[];
  pendingApprovedWorkspaceToolCalls?: ApprovedWorkspaceToolCall[];
  remoteRequestId?: string;
  /** An approval continuation: no user message is shown for it. */
  continuation?: boolean;
};

export type SendInput = {
  text?: string;
  clearComposer?: boolean;
  images?: readonly AgentImageAttachment[];
  rememberHistory?: boolean;
  options?: SendOptions;
};

type ResolvedInput = {
  text: string;
  message: string;
  images: AgentImageAttachment[];
  references: AgentContextReference[];
  slashCommands: AiSlashCommandSelection[];
  referencesFromComposer: boolean;
};

function imageLabels(images: readonly AgentImageAttachment[], references: readonly AgentContextReference[]): string[] {
  const fromReferences = references
    .filter((reference) => isAttachmentImagePath(reference.path))
    .map((reference) => reference.label || reference.path);
  return [...images.map((image) => image.name), ...fromReferences];
}

function isTerminal(event: AiStreamEvent): boolean {
  return event.type === "done" || event.type === "error";
}

export type RunController = ReturnType<typeof createRunController>;

export function createRunController(host: RunHost) {
  const registry = new GenerationRegistry(host.onRunningSessionsChange);
  const batchers = new Map<string, AiStreamEventBatcher>();
  const remoteRequestIds = new Map<string, string>();
  const remoteResults = new Map<string, RemoteFinalResult>();
  // Runs the user stopped or steered away from, until their command settles.
  const stoppedAssistantIds = new Set<string>();

  // The run's start goes onto the wall clock of `now` by its monotonic span,
  // so that the response metrics measure the run on the monotonic clock.
  const foldContext = (generation: ActiveGeneration) => {
    const now = host.now();
    return {
      now,
      localizeError: (text: string) => host.localizeError(text),
      generationFailedText: host.translate("ai.generationFailed"),
      generationStartedAt: now - (host.monotonicNow() - generation.startedAtMs),
    };
  };

  const updateMessage = (workspaceKey: string, sessionId: string, messageId: string, change: (message: AgentMessage) => AgentMessage) =>
    host.updateState(workspaceKey, (state) => ({
      ...state,
      sessions: state.sessions.map((session) =>
        session.id !== sessionId
          ? session
          : { ...session, messages: session.messages.map((message) => (message.id === messageId ? change(message) : message)) },
      ),
    }));

  const isGenerationActive = (identity: GenerationIdentity) => registry.isActive(identity);

  function applyStreamEvent(event: AiStreamEvent, generation: ActiveGeneration): void {
    if (!isGenerationActive(generation)) return;
    if (event.type === "done") host.markSessionCompleted?.(generation.sessionId, generation.assistantId);
    const changed = [
      ...(event.type === "tool_result" && event.toolResult?.createdFile?.path ? [event.toolResult.createdFile.path] : []),
      // A run that failed or was cancelled may have changed files too.
      ...(isTerminal(event) ? (event.modifiedFiles ?? []).map((file) => file.path) : []),
    ];
    if (changed.length > 0) host.onAgentChangedFiles?.(changed);
    host.updateState(generation.workspaceKey, (state) => ({
      ...state,
      sessions: state.sessions.map((session) =>
        session.id === generation.sessionId ? foldStreamEventIntoSession(session, event, generation, foldContext(generation)) : session,
      ),
    }));
  }

  function finishGeneration(generation: ActiveGeneration): void {
    if (!isGenerationActive(generation)) return;
    const batcher = batchers.get(generation.assistantId);
    batcher?.dispose({ flush: true });
    const remoteId = remoteRequestIds.get(generation.assistantId);
    const remoteResult = remoteResults.get(generation.assistantId);
    registry.remove(generation.sessionId, generation);
    if (remoteId !== undefined) {
      remoteRequestIds.delete(generation.assistantId);
      remoteResults.delete(generation.assistantId);
      const result = remoteResult ?? { message: "", failed: false };
      if (!result.message) {
        // Without the run's own text, the answer as the pane shows it, else a plain word.
        const message = host
          .getState()
          .sessions.find((session) => session.id === generation.sessionId)
          ?.messages.find((item) => item.id === generation.assistantId);
        const failed = result.failed || message?.status === "error" || message?.status === "failed";
        const text = message ? assistantFinalAnswerText(message).trim() || message.content.trim() : "";
        result.failed = failed;
        result.message = text || host.translate(failed ? "ai.generationFailed" : "ai.remote.commandAccepted");
      }
      host.setTimer(() => host.reportRemoteCommandResult?.(remoteId, result), 0);
    }
  }

  function applyStreamEvents(events: readonly AiStreamEvent[], generation: ActiveGeneration): void {
    for (const event of events) {
      applyStreamEvent(event, generation);
      if (isTerminal(event)) finishGeneration(generation);
    }
  }

  function replayEvents(events: readonly AiStreamEvent[], generation: ActiveGeneration): void {
    for (const step of replaySchedule(events)) host.setTimer(() => applyStreamEvents(step.events, generation), step.delayMs);
  }

  function cancelGenerationBySession(sessionId: string, drain: boolean): Promise<boolean> {
    let request: Promise<boolean>;
    try {
      request = host.bridge.cancel(sessionId);
    } catch {
      request = Promise.resolve(false);
    }
    const promise = request.then(
      (value) => value === true,
      () => false,
    );
    registry.trackCancel(sessionId, promise);
    // Without a guidance queue there is nothing to drain yet.
    void drain;
    return promise;
  }

  async function waitForPendingGenerationCancel(sessionId: string): Promise<void> {
    await registry.pendingCancel(sessionId);
  }

  /** Shows the run as cancelled by the user and unregisters it; its late events are ignored. */
  function markCancelledAndUnregister(generation: ActiveGeneration): void {
    const batcher = batchers.get(generation.assistantId);
    batcher?.dispose({ flush: true });
    const now = host.now();
    updateMessage(generation.workspaceKey, generation.sessionId, generation.assistantId, (message) => ({
      ...message,
      status: "cancelled",
      runtimePhase: "cancelled",
      runtimeOutcome: "cancelled",
      runtimeEvents: appendRuntimeEvent(message.runtimeEvents, {
        id: createId("runtime-cancelled", now),
        type: "cancelled",
        createdAt: now,
        turnId: generation.assistantId,
        phase: "cancelled",
        outcome: "cancelled",
        text: GENERATION_CANCELLED_BY_USER,
      }),
    }));
    stoppedAssistantIds.add(generation.assistantId);
    registry.remove(generation.sessionId, generation);
  }

  /** The files a stopped run reports in its terminal event still reach its cancelled message. */
  function mergeStoppedRunFiles(generation: ActiveGeneration, event: AiStreamEvent): void {
    if (!isTerminal(event) || !Array.isArray(event.modifiedFiles) || event.modifiedFiles.length === 0) return;
    const files = event.modifiedFiles;
    host.onAgentChangedFiles?.(files.map((file) => file.path));
    updateMessage(generation.workspaceKey, generation.sessionId, generation.assistantId, (message) => ({
      ...message,
      modifiedFiles: appendModifiedFiles(message.modifiedFiles, files),
    }));
  }

  function resolveInput(input: SendInput): ResolvedInput | null {
    const composer = host.getComposer();
    const options = input.options ?? {};
    const raw = input.text ?? composer.text;
    const card = parseAgentMessageCopyText(raw);
    const text = (card ? card.content : raw).trim();
    const referencesFromComposer = !card && options.contextReferences === undefined;
    const references = [...(card?.references ?? options.contextReferences ?? host.getContextReferences())];
    const slashCommands = [...(card?.slashCommands ?? options.slashCommands ?? composer.slashCommands)];
    const images = [...(input.images ?? composer.images)];
    const message = text || emptyMessageSlashCommandPrompt(slashCommands);
    if (!message && images.length === 0) return null;
    return { text, message, images, references, slashCommands, referencesFromComposer };
  }

  async function sendMessage(input: SendInput = {}): Promise<boolean> {
    const options = input.options ?? {};
    const clearComposer = input.clearComposer ?? true;
    const resolved = resolveInput(input);
    if (!resolved) return false;
    const initial = host.getState();
    const workspaceKey = options.workspaceKey ?? initial.workspaceKey;
    const sessionId = options.sessionId ?? initial.activeSessionId;
    if (!sessionId || workspaceKey !== initial.workspaceKey) return false;
    if (!initial.sessions.some((session) => session.id === sessionId) || registry.isSessionGenerating(sessionId)) return false;
    if (input.rememberHistory ?? true) host.rememberInput(resolved.text);

    await waitForPendingGenerationCancel(sessionId);
    if (registry.isSessionGenerating(sessionId)) return false;
    const state = host.getState();
    const session = state.sessions.find((item) => item.id === sessionId);
    if (!session || state.workspaceKey !== workspaceKey) return false;

    const settings = host.getSettings();
    const now = host.now();
    const reusedId = options.queuedUserMessageId;
    const userMessage = (id: string): AgentMessage => ({
      id,
      role: "user",
      content: resolved.text,
      createdAt: now,
      ...(resolved.images.length > 0 ? { images: resolved.images } : {}),
      ...(resolved.references.length > 0 ? { contextReferences: resolved.references } : {}),
      ...(resolved.slashCommands.length > 0 ? { slashCommands: resolved.slashCommands } : {}),
    });
    const addUserMessage = (messages: AgentMessage[], id: string, extra: Partial<AgentMessage>): AgentMessage[] => {
      if (options.continuation) return messages;
      // A shown message (queued guidance, or the message a retry starts from) is reused.
      if (messages.some((message) => message.id === id)) {
        return messages.map((message) =>
          message.id === id ? { ...message, ...extra, ...(options.userMessageStatusOnStart ? { status: options.userMessageStatusOnStart } : {}) } : message,
        );
      }
      return [...messages, { ...userMessage(id), ...extra }];
    };
    const withMessages = (change: (messages: AgentMessage[]) => AgentMessage[]) =>
      host.updateState(workspaceKey, (current) => ({
        ...current,
        sessions: current.sessions.map((item) => {
          if (item.id !== sessionId) return item;
          const title = isDefaultSessionTitle(item.title) && item.messages.length === 0 && resolved.text ? titleFromMessage(resolved.text) : item.title;
          return { ...item, title, updatedAt: now, messages: change(item.messages) };
        }),
      }));
    const consumeReferences = () => {
      if (resolved.referencesFromComposer) host.consumeContextReferences();
    };

    // No usable model: the configuration reply, without calling the backend.
    if (providerNeedsAttention(settings)) {
      if (clearComposer) host.clearComposer();
      const userId = reusedId ?? options.historyBeforeMessageId ?? createId("user", now);
      withMessages((messages) => [
        ...addUserMessage(messages, userId, {}),
        { id: createId("assistant", now), role: "assistant", content: host.translate("ai.modelConfigurationRequired"), createdAt: now, status: "done" },
      ]);
      consumeReferences();
      if (options.remoteRequestId === undefined) host.openSettings();
      else {
        const remoteId = options.remoteRequestId;
        const message = host.translate("ai.modelConfigurationRequired");
        host.setTimer(() => host.reportRemoteCommandResult?.(remoteId, { message, failed: false }), 0);
      }
      return true;
    }

    const composed = composeAgentRequest({
      text: resolved.text,
      images: resolved.images,
      references: resolved.references,
      slashCommands: resolved.slashCommands,
      workspacePath: host.getWorkspacePath(),
      locale: host.getLocale(),
      messages: session.messages,
      beforeMessageId: options.historyBeforeMessageId ?? null,
      excludeMessageId: reusedId ?? null,
      externalFileApprovals: options.externalFileApprovals ?? [],
      pendingApprovedWorkspaceToolCalls: options.pendingApprovedWorkspaceToolCalls,
      runtimeRecovery: options.runtimeRecovery,
      resumeText: options.interruptedRunResumeContext,
    });
    if (!composed) return false;
    const model = getSelectedAiModel(settings);
    const provider = getSelectedAiProvider(settings);
    const limit = contextTokenLimitForModel(model);
    const budgeted = fitRequestToContextBudget({
      message: composed.message,
      images: composed.images,
      context: composed.context,
      history: composed.history,
      limit,
      sessionStats: session.contextTokenStats,
    });
    // A new run makes an earlier outcome in the status line (a restored
    // checkpoint, an applied patch) stale: say what this run did, else Ready.
    if (budgeted.statuses.length === 0) host.setStatus(i18nMessage("status.ready"));
    for (const status of budgeted.statuses) host.setStatus(i18nMessage(status.key, status.params));
    if (clearComposer) host.clearComposer();

    const assistantId = createId("assistant", now);
    const streamId = createId("stream", now);
    if (options.remoteRequestId !== undefined) remoteRequestIds.set(assistantId, options.remoteRequestId);
    const userMessageId = options.continuation ? undefined : (reusedId ?? options.historyBeforeMessageId ?? createId("user", now));
    const generation: ActiveGeneration = {
      workspaceKey,
      sessionId,
      assistantId,
      streamId,
      contextTokenLimit: limit,
      startedAtMs: host.monotonicNow(),
      ...(userMessageId ? { userMessageId } : {}),
    };

    // Registered before the messages appear, so the session shows as running with them.
    registry.set(generation);
    consumeReferences();
    const labels = imageLabels(resolved.images, resolved.references);
    host.updateState(workspaceKey, (current) => ({
      ...current,
      sessions: current.sessions.map((item) =>
        item.id === sessionId ? { ...item, contextTokenStats: contextTokenStatsForSessionUpdate(item.contextTokenStats, budgeted.stats, "estimate") } : item,
      ),
    }));
    withMessages((messages) => [
      ...addUserMessage(messages, userMessageId ?? "", { contextTokenStats: budgeted.stats }),
      {
        id: assistantId,
        role: "assistant",
        content: "",
        createdAt: now,
        ...(provider ? { providerId: provider.id } : {}),
        ...(model ? { modelId: model.id, model: modelDisplayName(model) } : {}),
        reasoningEffort: settings.reasoningEffort,
        ...(labels.length > 0 ? { imageLabels: labels } : {}),
        status: "streaming",
      },
    ]);

    const batcher = createAiStreamEventBatcher((event) => applyStreamEvent(event, generation), host.batchScheduler);
    batchers.set(assistantId, batcher);

    let returned = false;
    let counted = 0;
    let unlisten: Unlisten | null;
    try {
      unlisten = host.bridge.listen(streamId, (event) => {
        if (returned) return;
        if (!isGenerationActive(generation)) {
          if (stoppedAssistantIds.has(assistantId)) mergeStoppedRunFiles(generation, event);
          return;
        }
        counted += 1;
        batcher.push(event);
        if (isTerminal(event)) {
          batcher.flushNow();
          finishGeneration(generation);
        }
      });
    } catch {
      unlisten = null;
    }

    const request: AiChatRequest = {
      sessionId,
      messageId: assistantId,
      streamId,
      message: composed.message,
      images: composed.images,
      history: budgeted.history,
      mode: host.getComposeMode(),
      config: requestProviderConfig(settings, host.brokerAccess?.() ?? NO_BROKER_ACCESS),
      context: budgeted.context,
      locale: composed.locale,
    };

    try {
      const reply = await host.bridge.generate(request);
      const events = Array.isArray(reply?.events) ? reply.events : [];
      if (remoteRequestIds.has(assistantId)) {
        remoteResults.set(assistantId, remoteMessageFromStreamEvents(events, (text) => host.localizeError(text), host.translate("ai.generationFailed")));
      }
      if (!isGenerationActive(generation)) {
        if (stoppedAssistantIds.has(assistantId)) {
          const terminal = [...events].reverse().find(isTerminal);
          if (terminal) mergeStoppedRunFiles(generation, terminal);
        }
      } else {
        returned = true;
        unlisten?.();
        batcher.flushNow();
        const missed = events.slice(counted);
        if (counted === 0) replayEvents(missed, generation);
        else applyStreamEvents(missed, generation);
      }
    } catch (error) {
      if (isGenerationActive(generation)) {
        returned = true;
        unlisten?.();
        batcher.flushNow();
        const shown = host.localizeError(error);
        let content = "";
        updateMessage(workspaceKey, sessionId, assistantId, (message) => {
          content = appendErrorText(message.content, shown);
          return { ...message, content, status: "error" };
        });
        if (remoteRequestIds.has(assistantId)) remoteResults.set(assistantId, { message: content, failed: true });
        finishGeneration(generation);
      }
    } finally {
      returned = true;
      stoppedAssistantIds.delete(assistantId);
      batcher.dispose();
      if (batchers.get(assistantId) === batcher) batchers.delete(assistantId);
      unlisten?.();
    }
    return true;
  }

  function stopGeneration(): void {
    const state = host.getState();
    const generation = registry.get(state.activeSessionId);
    if (!generation) return;
    markCancelledAndUnregister(generation);
    void cancelGenerationBySession(generation.sessionId, true);
  }

  async function sendSteeringMessage(input: { text?: string; images?: readonly AgentImageAttachment[] } = {}): Promise<boolean> {
    const resolved = resolveInput({ text: input.text, images: input.images });
    const state = host.getState();
    const generation = registry.get(state.activeSessionId);
    if (!resolved || !generation || generation.workspaceKey !== state.workspaceKey) return false;
    host.rememberInput(resolved.text);
    const now = host.now();
    const steeringId = createId("user", now);
    const steering: AgentMessage = {
      id: steeringId,
      role: "user",
      content: resolved.text,
      createdAt: now,
      status: "steering",
      ...(resolved.images.length > 0 ? { images: resolved.images } : {}),
      ...(resolved.references.length > 0 ? { contextReferences: resolved.references } : {}),
      ...(resolved.slashCommands.length > 0 ? { slashCommands: resolved.slashCommands } : {}),
    };
    host.updateState(generation.workspaceKey, (current) => ({
      ...current,
      sessions: current.sessions.map((session) =>
        session.id === generation.sessionId ? { ...session, updatedAt: now, messages: [...session.messages, steering] } : session,
      ),
    }));
    if (resolved.referencesFromComposer) host.consumeContextReferences();
    host.clearComposer();
    host.setStatus(i18nMessage("status.aiGuidanceSteering"));
    markCancelledAndUnregister(generation);
    await cancelGenerationBySession(generation.sessionId, false);
    const sent = await sendMessage({
      text: resolved.text,
      clearComposer: false,
      images: resolved.images,
      rememberHistory: false,
      options: {
        workspaceKey: generation.workspaceKey,
        sessionId: generation.sessionId,
        queuedUserMessageId: steeringId,
        userMessageStatusOnStart: "sent",
        contextReferences: resolved.references,
        slashCommands: resolved.slashCommands,
      },
    });
    if (!sent) {
      updateMessage(generation.workspaceKey, generation.sessionId, steeringId, (message) => ({ ...message, status: "failed" }));
      host.setStatus(i18nMessage("status.aiGuidanceFailed"));
    }
    return sent;
  }

  /** A workspace change: every run is cancelled without draining and the registry emptied. */
  function cancelAllGenerations(): void {
    for (const generation of registry.all()) {
      batchers.get(generation.assistantId)?.dispose();
      batchers.delete(generation.assistantId);
      void cancelGenerationBySession(generation.sessionId, false);
    }
    registry.clear();
  }

  /** Deleting a session stops its run, without draining. */
  function cancelSessionGeneration(workspaceKey: string, sessionId: string): void {
    const generation = registry.get(sessionId);
    if (!generation || generation.workspaceKey !== workspaceKey) return;
    batchers.get(generation.assistantId)?.dispose();
    stoppedAssistantIds.add(generation.assistantId);
    registry.remove(sessionId, generation);
    void cancelGenerationBySession(sessionId, false);
  }

  /**
   * Stops the run a remote request started, as the stop button does, and
   * forgets the request so no later status is sent for it. Null when the
   * request has no active run; else whether the backend cancelled it.
   */
  function stopRemoteCommand(remoteRequestId: string): Promise<boolean> | null {
    const assistantId = [...remoteRequestIds].find(([, id]) => id === remoteRequestId)?.[0];
    const generation = assistantId === undefined ? undefined : registry.all().find((item) => item.assistantId === assistantId);
    if (assistantId !== undefined) {
      remoteRequestIds.delete(assistantId);
      remoteResults.delete(assistantId);
    }
    if (!generation) return null;
    markCancelledAndUnregister(generation);
    return cancelGenerationBySession(generation.sessionId, true);
  }

  return {
    sendMessage,
    sendSteeringMessage,
    stopRemoteCommand,
    stopGeneration,
    cancelGenerationBySession,
    waitForPendingGenerationCancel,
    cancelAllGenerations,
    cancelSessionGeneration,
    applyStreamEvent,
    applyStreamEvents,
    replayEvents,
    finishGeneration,
    isGenerationActive,
    isSessionGenerating: (sessionId: string) => registry.isSessionGenerating(sessionId),
    getActiveGeneration: (sessionId: string) => registry.get(sessionId),
    runningSessionIds: () => registry.runningSessionIds(),
  };
}

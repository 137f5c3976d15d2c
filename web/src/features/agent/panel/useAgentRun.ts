import { useEffect, useState, type Dispatch, type SetStateAction } from "react";
import type { Locale, StatusMessage } from "../../../shared/i18n/model/translate";
import { listenAiStreamEvents } from "../../../platform/bridge/events";
import { aiApplyPatch, aiCancelGeneration, aiGenerateResponse, aiRestoreModifiedFiles } from "../../../platform/bridge/commands";
import type { AgentContextReference } from "../../../platform/bridge/records";
import type { AiSettings } from "../../../workbench/ai-settings/model/model";
import { createApprovalActions } from "../approvals/actions";
import { createFileActions } from "../checkpoint/actions";
import { NO_WORKBENCH, type AgentWorkbenchSeams } from "../../../workbench/documents/checkpoint-workbench";
import { windowBatchScheduler } from "../run/batcher";
import { createRunController, type ComposeMode, type ComposerSnapshot } from "../run/controller";
import type { SessionState } from "../model/sessions/model";
import { NO_BROKER_ACCESS, type BrokerAccess } from "../run/config";
import type { RemoteFinalResult } from "../run/remote";
import { registerSessionRunCanceller } from "./runRegistry";
import { confirmAction } from "../../../shared/confirm";

type Translate = (key: string, params?: Record<string, string | number>) => string;

/** The latest values of the panel, read by the run lifecycle at call time. */
export type AgentRunInputs = {
  state: SessionState;
  setState: Dispatch<SetStateAction<SessionState>>;
  settings: AiSettings;
  workspacePath: string | null;
  locale: Locale;
  composer: ComposerSnapshot;
  clearComposer: () => void;
  references: readonly AgentContextReference[];
  consumeReferences: () => void;
  setStatus: (message: StatusMessage) => void;
  openSettings: () => void;
  t: Translate;
  localizeError: (error: unknown) => string;
  workbench?: AgentWorkbenchSeams;
  /** The panel's view: the mode picker, the input history and the completion feedback. */
  composeMode?: ComposeMode;
  rememberInput?: (text: string) => void;
  markSessionCompleted?: (sessionId: string, assistantId: string) => void;
  /** The remote-agent client's side: broker access for requests, and where a remote command's result goes. */
  brokerAccess?: () => BrokerAccess;
  reportRemoteCommandResult?: (remoteRequestId: string, result: RemoteFinalResult) => void;
};

/**
 * The run lifecycle with its approval and file actions, bound to the bridge.
 * Built once per panel; `bind` gives it the panel's latest values after each
 * render, which the actions read when they run.
 */
export function createAgentRunActions() {
  let inputs: AgentRunInputs | null = null;
  let state: SessionState | null = null;
  let onRunning: (sessionIds: string[]) => void = () => undefined;
  const current = (): AgentRunInputs => {
    if (!inputs) throw new Error("agent run actions used before the panel bound them");
    return inputs;
  };
  const updateState = (workspaceKey: string, update: (state: SessionState) => SessionState) => {
    // The copy follows at once so that a read right after a change sees it.
    if (state && state.workspaceKey === workspaceKey) state = update(state);
    current().setState((previous) => (previous.workspaceKey === workspaceKey ? update(previous) : previous));
  };
  const getState = () => state ?? current().state;
  const translate = (key: string, params?: Record<string, string | number>) => current().t(key, params);
  const workbench = () => current().workbench ?? NO_WORKBENCH;
  const controller = createRunController({
    bridge: {
      generate: (request) => aiGenerateResponse({ request }),
      cancel: (sessionId) => aiCancelGeneration({ sessionId }),
      listen: (streamId, handler) => listenAiStreamEvents(streamId, handler),
    },
    getState,
    updateState,
    getSettings: () => current().settings,
    getWorkspacePath: () => current().workspacePath,
    getLocale: () => current().locale,
    getComposeMode: () => current().composeMode ?? ("agent" satisfies ComposeMode),
    getComposer: () => current().composer,
    clearComposer: () => current().clearComposer(),
    getContextReferences: () => current().references,
    consumeContextReferences: () => current().consumeReferences(),
    rememberInput: (text) => current().rememberInput?.(text),
    setStatus: (message) => current().setStatus(message),
    openSettings: () => current().openSettings(),
    translate,
    localizeError: (error) => current().localizeError(error),
    onRunningSessionsChange: (sessionIds) => onRunning(sessionIds),
    batchScheduler: windowBatchScheduler(),
    setTimer: (callback, ms) => window.setTimeout(callback, ms),
    now: () => Date.now(),
    monotonicNow: () => performance.now(),
    markSessionCompleted: (sessionId, assistantId) => current().markSessionCompleted?.(sessionId, assistantId),
    onAgentChangedFiles: (paths) => void workbench().refreshAgentWorkspaceFileChanges(paths).catch(() => undefined),
    brokerAccess: () => current().brokerAccess?.() ?? NO_BROKER_ACCESS,
    reportRemoteCommandResult: (remoteRequestId, result) => current().reportRemoteCommandResult?.(remoteRequestId, result),
  });
  const approvals = createApprovalActions({
    getState,
    updateState,
    getWorkspacePath: () => current().workspacePath,
    sendMessage: controller.sendMessage,
    translate,
    now: () => Date.now(),
  });
  const files = createFileActions({
    getState,
    updateState,
    getWorkspacePath: () => current().workspacePath,
    isSessionGenerating: controller.isSessionGenerating,
    applyPatch: (request) => aiApplyPatch({ request }),
    restoreFiles: (request) => aiRestoreModifiedFiles({ request }),
    confirm: confirmAction,
    translate,
    setStatus: (message) => current().setStatus(message),
    get workbench() {
      return workbench();
    },
  });
  return {
    controller,
    approvals,
    files,
    bind(next: AgentRunInputs) {
      // A workspace change stops every run of the workspace shown before.
      if (inputs && inputs.state.workspaceKey !== next.state.workspaceKey) controller.cancelAllGenerations();
      inputs = next;
      state = next.state;
    },
    onRunningSessionsChange(running: (sessionIds: string[]) => void) {
      onRunning = running;
    },
  };
}

/** The panel's run lifecycle: the actions and the sessions that run. */
export function useAgentRun(inputs: AgentRunInputs) {
  const [actions] = useState(createAgentRunActions);
  const [runningSessionIds, setRunningSessionIds] = useState<string[]>([]);
  useEffect(() => {
    actions.bind(inputs);
  });

  // Deleting a session stops its run; closing the panel stops every run.
  useEffect(() => {
    actions.onRunningSessionsChange(setRunningSessionIds);
    registerSessionRunCanceller(actions.controller.cancelSessionGeneration);
    return () => {
      registerSessionRunCanceller(null);
      actions.controller.cancelAllGenerations();
    };
  }, [actions]);

  return { controller: actions.controller, approvals: actions.approvals, files: actions.files, runningSessionIds };
}

import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type DragEvent } from "react";
import { ContextMenu } from "../../../shared/ContextMenu";
import { useI18n } from "../../../shared/i18n/I18nProvider";
import type { StatusMessage } from "../../../shared/i18n/model/translate";
import type { AgentSession } from "../../../platform/bridge/records";
import { providerNeedsAttention, withSelectedAiModel, type AiSettings } from "../../../workbench/ai-settings/model/model";
import { AgentCompletionToasts } from "../completion/AgentCompletionToasts";
import { useCompletionFeedback } from "../completion/useCompletionFeedback";
import { interruptedRunRecoveryNotice } from "../resume/resume";
import { planInterruptedRunRetry, planRegenerate, type InterruptedRunRetry } from "../resume/retry";
import { RuntimeRecoveryBanner } from "../resume/RuntimeRecoveryBanner";
import type { LoadedSessionState } from "../session-store";
import { calculateInputContextTokenStats } from "../model/budget/compact";
import { contextTokenLimitForModel, contextTokenStatsForModelLimit, contextTokenStatsForPendingRequest, tokenStats } from "../model/budget/tokens";
import {
  AGENT_CONTEXT_DRAG_STATE_EVENT,
  canReadAgentContextPayload,
  isAgentContextDropTargetAt,
  readAgentContextPayload,
  setActiveAgentContextDragPayload,
  type AgentContextDragState,
} from "../../../shared/model/reference-drop";
import { buildContext } from "../model/compose/request";
import { emptyMessageSlashCommandPrompt } from "../model/compose/slash";
import { NO_WORKBENCH, type AgentWorkbenchSeams } from "../../../workbench/documents/checkpoint-workbench";
import { AgentMessageList } from "../render/AgentMessageList";
import { displaySessionTitle } from "../model/sessions/actions";
import { AgentComposer, type ComposerState } from "./AgentComposer";
import { agentMessageStatusLabel, useAgentRunSlots } from "./agentRunSlots";
import { AgentSessionHeader } from "./AgentSessionHeader";
import { AgentSessionSearchDialog } from "./AgentSessionSearchDialog";
import { AgentToolbarPickers, type ChatMode } from "./AgentToolbarPickers";
import { useComposerInputHistory, useMessageInputResize } from "./useComposerView";
import { useMessageAutoScroll } from "./useMessageAutoScroll";
import "./panelView.css";
import type { AgentContextReferences } from "./useAgentContextReferences";
import { useAgentSessions } from "./useAgentSessions";
import { useAgentRun } from "./useAgentRun";
import { useAgentPanelContextMenu } from "./useAgentPanelContextMenu";
import { canRegenerate } from "./panelContextMenu";
import { useSlashCommands } from "./useSlashCommands";
import { ExportSessionButton, sessionExportAction } from "../export/ExportSessionButton";
import { useMessageEditing } from "../edit/useMessageEditing";
import type { RemotePanelLink } from "../remote-agent/panelLink";
import { useRemotePanelLink } from "../remote-agent/useRemotePanelLink";
import { confirmAction } from "../../../shared/confirm";

function isSessionSearchShortcut(event: KeyboardEvent): boolean {
  const key = event.key.toLowerCase();
  return (key === "f" || key === "g") && (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey;
}

function selectedModelLimit(settings: AiSettings): number {
  const provider = settings.providers.find((item) => item.id === settings.selectedProviderId);
  return contextTokenLimitForModel(provider?.models.find((model) => model.id === settings.selectedModelId));
}

/** The agent pane: session header and search, the active session's messages and the composer. */
export function AiAgentPanel(props: {
  workspacePath: string | null;
  aiSettings: AiSettings;
  onSessionModelSelected: (selection: { providerId: string; modelId: string }) => void;
  onWorkspaceSettled: (path: string) => void;
  context: AgentContextReferences;
  /** The workbench's side of the agent's file decisions; missing seams do nothing. */
  workbench?: Partial<AgentWorkbenchSeams>;
  setStatus: (message: StatusMessage) => void;
  /** Opens the AI settings, where a missing model is configured. */
  onOpenSettings?: () => void;
  /** Takes new AI settings from the pane's pickers. */
  onUpdateAiSettings?: (settings: AiSettings) => void;
  /** The remote-agent client's link: commands run here, sessions are published there. */
  remote?: RemotePanelLink;
  /** The secrets an exported conversation must not contain beyond the AI settings' own keys. */
  exportSecrets?: readonly string[];
  /** The user's avatar picture shown above their messages. */
  userAvatarUrl?: string;
}) {
  const { t, locale, localizeError } = useI18n();
  const { workspacePath, context, setStatus } = props;
  const [generatingCount, setGeneratingCount] = useState(0);
  const sessions = useAgentSessions({
    workspacePath,
    setStatus,
    onWorkspaceSettled: props.onWorkspaceSettled,
    onSessionModelSelected: props.onSessionModelSelected,
    generatingCount,
  });
  const slashCommandList = useSlashCommands(workspacePath, locale);
  const [composer, setComposerState] = useState<ComposerState>({ text: "", images: [], slashCommands: [] });
  const [composeMode, setComposeMode] = useState<ChatMode>("agent");
  const inputHistory = useComposerInputHistory(sessions.state.workspaceKey, (text) => setComposerState((previous) => ({ ...previous, text })));
  const feedback = useCompletionFeedback({ state: sessions.state, setState: sessions.setState, selectSession: sessions.selectSession, t });
  const run = useAgentRun({
    state: sessions.state,
    setState: sessions.setState,
    settings: props.aiSettings,
    workspacePath,
    locale,
    composer,
    clearComposer: () => setComposerState({ text: "", images: [], slashCommands: [] }),
    references: context.references,
    consumeReferences: context.consumeAgentContextReferences,
    setStatus,
    workbench: props.workbench ? { ...NO_WORKBENCH, ...props.workbench } : undefined,
    openSettings: () => props.onOpenSettings?.(),
    t,
    localizeError,
    composeMode,
    rememberInput: inputHistory.rememberInput,
    markSessionCompleted: (sessionId, assistantId) =>
      void feedback.markSessionCompleted(sessions.state.workspaceKey, sessionId, assistantId),
    brokerAccess: props.remote?.brokerAccess,
    reportRemoteCommandResult: props.remote?.reportRemoteCommandResult,
  });
  useRemotePanelLink(props.remote, sessions.state, run.controller, () => props.aiSettings, t);
  const workbench: AgentWorkbenchSeams = { ...NO_WORKBENCH, ...props.workbench };
  if (generatingCount !== run.runningSessionIds.length) setGeneratingCount(run.runningSessionIds.length);
  const [searchOpen, setSearchOpen] = useState(false);
  const [dropActive, setDropActive] = useState(false);
  const paneRef = useRef<HTMLDivElement>(null);
  const paneActive = useRef(false);
  const shortcut = useRef({ searchOpen, disabled: sessions.controlsDisabled });
  useEffect(() => {
    shortcut.current = { searchOpen, disabled: sessions.controlsDisabled };
  });

  // The pane is the active area after a pointer press or focus inside it.
  useEffect(() => {
    const track = (event: Event) => {
      paneActive.current = paneRef.current?.contains(event.target as Node) ?? false;
    };
    window.addEventListener("pointerdown", track, true);
    window.addEventListener("focusin", track, true);
    return () => {
      window.removeEventListener("pointerdown", track, true);
      window.removeEventListener("focusin", track, true);
    };
  }, []);

  // Ctrl/Meta+F or G opens the session search while the pane is active. The
  // capture phase lets the page's own Ctrl+G guard see the key as handled.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || !isSessionSearchShortcut(event)) return;
      const { searchOpen: open, disabled } = shortcut.current;
      if (!paneActive.current && !open) return;
      event.preventDefault();
      if (!open && !disabled) setSearchOpen(true);
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, []);

  // A file tree drag released over the pane adds its path.
  useEffect(() => {
    const onDragState = (event: Event) => {
      const detail = (event as CustomEvent<AgentContextDragState>).detail;
      if (detail.phase === "end") {
        if (isAgentContextDropTargetAt(detail.clientX, detail.clientY)) context.addAgentPathContextReference(detail.payload);
        setActiveAgentContextDragPayload(null);
        setDropActive(false);
      } else setDropActive(isAgentContextDropTargetAt(detail.clientX, detail.clientY));
    };
    window.addEventListener(AGENT_CONTEXT_DRAG_STATE_EVENT, onDragState);
    return () => window.removeEventListener(AGENT_CONTEXT_DRAG_STATE_EVENT, onDragState);
  }, [context]);

  const onDragOver = (event: DragEvent) => {
    if (!canReadAgentContextPayload(event.dataTransfer, null)) return;
    event.preventDefault();
    setDropActive(true);
  };
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDropActive(false);
    const payload = readAgentContextPayload(event.dataTransfer, null);
    setActiveAgentContextDragPayload(null);
    if (payload) context.addAgentPathContextReference(payload);
  };

  const active = sessions.activeSession;
  const activeRunning = run.runningSessionIds.includes(active.id);
  const { listRef: messageListRef, ...scroll } = useMessageAutoScroll([active.id, sessions.state.workspaceKey, active.messages.length]);
  // The resume button takes its row below the list: the list keeps its
  // bottom where it was, so the newest message's own buttons stay in sight.
  const resumeShown = active.messages.length > 0 && !scroll.autoScroll;
  const listHeight = useRef(0);
  useLayoutEffect(() => {
    const list = messageListRef.current;
    if (!list) return;
    const lost = listHeight.current - list.clientHeight;
    if (resumeShown && lost > 0) list.scrollTop += lost;
    listHeight.current = list.clientHeight;
  }, [messageListRef, resumeShown]);
  const onMessageScroll = () => {
    if (messageListRef.current) listHeight.current = messageListRef.current.clientHeight;
    scroll.syncMessageAutoScrollWithPosition();
  };
  const resize = useMessageInputResize(scroll.suppressMessageResizeAutoScroll);
  const notice = interruptedRunRecoveryNotice(sessions.state as LoadedSessionState, active.id);
  const resend = (plan: InterruptedRunRetry | null) => {
    if (!plan) return;
    sessions.setState(plan.state);
    void run.controller.sendMessage(plan.send);
  };
  const updateSettings = (next: AiSettings) => props.onUpdateAiSettings?.(next);
  const editing = useMessageEditing({
    state: sessions.state,
    setState: sessions.setState,
    running: activeRunning,
    sendMessage: run.controller.sendMessage,
    openModifiedFileDiff: workbench.openAgentModifiedFileDiff,
  });
  const runSlots = useAgentRunSlots(activeRunning, t, run, editing);
  const regenerate = () => resend(planRegenerate(sessions.state, activeRunning, Date.now()));
  const menu = useAgentPanelContextMenu({
    t,
    messages: active.messages,
    autoScroll: scroll.autoScroll,
    toggleAutoScroll: scroll.toggleMessageAutoScroll,
    controlsDisabled: sessions.controlsDisabled,
    newSession: sessions.newSession,
    running: activeRunning,
    regenerate,
    exportSession: sessionExportAction({ session: active, settings: props.aiSettings, extraSecrets: props.exportSecrets, setStatus, t, workspacePath }),
    openSettings: () => props.onOpenSettings?.(),
  });
  const submitComposer = () => {
    if (activeRunning) {
      if (composer.text.trim() || composer.images.length > 0) void run.controller.sendSteeringMessage();
      else run.controller.stopGeneration();
    } else void run.controller.sendMessage();
  };
  const displayTitle = (session: AgentSession) => displaySessionTitle(session, t);
  const limit = selectedModelLimit(props.aiSettings);
  const sessionStats = contextTokenStatsForModelLimit(active.contextTokenStats, limit) ?? tokenStats(0, limit);
  const prompt = composer.text.trim() || emptyMessageSlashCommandPrompt(composer.slashCommands);
  const meterStats =
    !prompt && composer.images.length === 0
      ? sessionStats
      : contextTokenStatsForPendingRequest(
          calculateInputContextTokenStats(prompt, composer.images, buildContext(workspacePath, context.references), limit),
          active.contextTokenStats,
        );

  return (
    <div
      ref={paneRef}
      className={`agent-pane${dropActive ? " drop-active" : ""}`}
      data-agent-context-drop-target="true"
      data-session-state={sessions.loadState}
      data-workspace-key={sessions.state.workspaceKey}
      onDragOver={onDragOver}
      onDragLeave={() => setDropActive(false)}
      onDrop={onDrop}
      onContextMenu={menu.openPaneContextMenu}
    >
      <AgentSessionHeader
        sessions={sessions.state.sessions}
        activeSession={active}
        disabled={sessions.controlsDisabled}
        displayTitle={displayTitle}
        onNew={sessions.newSession}
        onSearch={() => setSearchOpen(true)}
        onSelect={sessions.selectSession}
        onRename={sessions.renameSession}
        onDelete={sessions.deleteSession}
        onContextMenu={menu.showContextMenu}
        copyText={menu.copyText}
        t={t}
      />
      <div className="agent-pane-actions">
        <button
          type="button"
          className="agent-regenerate-button"
          disabled={activeRunning || sessions.controlsDisabled || !canRegenerate(active.messages)}
          onClick={regenerate}
        >
          {t("ai.regenerate")}
        </button>
        <ExportSessionButton session={active} settings={props.aiSettings} extraSecrets={props.exportSecrets} setStatus={setStatus} t={t} workspacePath={workspacePath} />
      </div>
      {providerNeedsAttention(props.aiSettings) && (
        <button type="button" className="agent-provider-banner" onClick={() => props.onOpenSettings?.()}>
          {t("ai.providerNeedsSettings")}
        </button>
      )}
      {notice && (
        <RuntimeRecoveryBanner
          notice={notice}
          running={activeRunning}
          onRetry={(messageId) => resend(planInterruptedRunRetry(sessions.state as LoadedSessionState, messageId, activeRunning, Date.now()))}
          t={t}
        />
      )}
      <div className="agent-message-area">
      <div ref={messageListRef} className="agent-message-scroll" onScroll={onMessageScroll}>
        <AgentMessageList
          messages={active.messages}
          ariaLabel={t("ai.pane")}
          t={t}
          workspacePath={workspacePath}
          statusLabel={(message) => agentMessageStatusLabel(message, t)}
          slots={runSlots}
          onOpenWebUrl={workbench.openWebUrlInTab}
          onOpenCreatedFile={workbench.openAgentCreatedFile}
          userAvatarUrl={props.userAvatarUrl}
        />
      </div>
      {active.messages.length === 0 && <div className="agent-idle">{t("ai.idle")}</div>}
      {resumeShown && (
        <button type="button" className="agent-auto-scroll-resume" onClick={scroll.toggleMessageAutoScroll}>
          {t("ai.autoScroll.resume")}
        </button>
      )}
      </div>
      {dropActive && <div className="agent-drop-overlay">{t("ai.context.dropTarget")}</div>}
      <div
        className="agent-composer-frame"
        data-resized={resize.height !== null ? "true" : undefined}
        style={resize.height !== null ? ({ "--agent-message-input-height": `${resize.height}px` } as CSSProperties) : undefined}
        onKeyDown={inputHistory.onKeyDown}
        onInput={inputHistory.onInput}
      >
      <div
        className="agent-input-resize"
        role="separator"
        aria-orientation="horizontal"
        aria-label={t("ai.input.resize")}
        onPointerDown={resize.startMessageInputResize}
        onPointerMove={resize.moveMessageInputResize}
        onPointerUp={resize.endMessageInputResize}
        onPointerCancel={resize.endMessageInputResize}
      />
      <AgentComposer
        composer={composer}
        setComposer={(update) => setComposerState(update)}
        references={context.references}
        onRemoveReference={context.removeAgentContextReference}
        onRestoreReferences={context.restoreAgentContextReferences}
        slashCommandList={slashCommandList}
        meterStats={meterStats}
        meterHidden={active.messages.length === 0}
        setStatus={setStatus}
        running={activeRunning}
        disabled={sessions.controlsDisabled}
        onSubmit={submitComposer}
        t={t}
      />
      </div>
      <AgentToolbarPickers
        settings={props.aiSettings}
        updateSettings={updateSettings}
        selectModel={(providerId, modelId) => updateSettings(withSelectedAiModel(props.aiSettings, providerId, modelId))}
        openSettings={() => props.onOpenSettings?.()}
        mode={composeMode}
        setMode={setComposeMode}
        confirm={confirmAction}
        t={t}
      />
      <AgentCompletionToasts
        completionToasts={feedback.completionToasts}
        selectSession={sessions.selectSession}
        dismissCompletionToast={feedback.dismissCompletionToast}
        t={t}
      />
      {searchOpen && (
        <AgentSessionSearchDialog
          sessions={sessions.state.sessions}
          displayTitle={displayTitle}
          onSelect={sessions.selectSession}
          onClose={() => setSearchOpen(false)}
          t={t}
        />
      )}
      {menu.contextMenu && <ContextMenu request={menu.contextMenu} onClose={menu.closeContextMenu} />}
    </div>
  );
}

import { useCallback, useEffect, useRef, useState } from "react";
import { errorI18nMessage, i18nMessage, type StatusMessage } from "../../../shared/i18n/model/translate";
import {
  deleteSessionAction,
  newSessionAction,
  renameSessionAction,
  selectSessionAction,
  SessionSaveScheduler,
  type ActionResult,
  type SaveIntent,
} from "../model/sessions/actions";
import { hiddenRecordCount, type SessionState } from "../model/sessions/model";
import {
  loadAiWorkspaceSessions,
  persistAiWorkspaceSessions,
  persistCreatedAiWorkspaceSession,
  persistSelectedAiWorkspaceSession,
  readAiWorkspaceSessions,
} from "../session-store";
import { workspaceKeyForAiSessions } from "../../../workbench/workspace/model/workspaceKey";
import { cancelSessionRun } from "./runRegistry";

export type AgentSessionsOptions = {
  workspacePath: string | null;
  setStatus: (message: StatusMessage) => void;
  /** Reported once the backend load of a workspace has settled, either way. */
  onWorkspaceSettled?: (path: string) => void;
  /** Applies the stored model selection of a session being switched to. */
  onSessionModelSelected?: (selection: { providerId: string; modelId: string }) => void;
  generatingCount?: number;
};

async function runSave(path: string | null, state: SessionState, intent: SaveIntent | undefined): Promise<void> {
  if (intent?.kind === "creating") {
    const session = state.sessions.find((item) => item.id === intent.sessionId);
    if (session && (await persistCreatedAiWorkspaceSession(state, session))) return;
  } else if (intent?.kind === "switching") {
    if (await persistSelectedAiWorkspaceSession(state, intent.sessionId, intent.viewedAt)) return;
  }
  await persistAiWorkspaceSessions(path, state);
}

/** The open workspace's agent sessions: loading, repairing, saving and the session actions. */
export function useAgentSessions(options: AgentSessionsOptions) {
  const { workspacePath, setStatus, onWorkspaceSettled, onSessionModelSelected, generatingCount = 0 } = options;
  const workspaceKey = workspaceKeyForAiSessions(workspacePath);
  const [state, setState] = useState<SessionState>(() => readAiWorkspaceSessions(workspacePath));
  const [loadState, setLoadState] = useState<"loading" | "ready" | "failed">("loading");
  const ready = loadState === "ready";
  const [shownPath, setShownPath] = useState(workspacePath);
  const [scheduler] = useState(() => new SessionSaveScheduler());

  // A workspace change shows the local state at once, with the controls
  // disabled until the backend's state has loaded.
  if (shownPath !== workspacePath) {
    setShownPath(workspacePath);
    setLoadState("loading");
    setState(readAiWorkspaceSessions(workspacePath));
  }

  // The callbacks of the latest render, so that a new callback identity never reloads.
  const settled = useRef(onWorkspaceSettled);
  const status = useRef(setStatus);
  useEffect(() => {
    settled.current = onWorkspaceSettled;
    status.current = setStatus;
  });

  useEffect(() => {
    scheduler.bind(
      (next, intent) => runSave(workspacePath, next, intent),
      (error) => status.current(errorI18nMessage(error)),
    );
  }, [scheduler, workspacePath]);
  useEffect(() => () => scheduler.cancel(), [scheduler]);


  useEffect(() => {
    scheduler.cancel();
    let current = true;
    const settledPath = workspacePath ?? "";
    loadAiWorkspaceSessions(workspacePath).then(
      (loaded) => {
        if (!current) return;
        setState(loaded);
        setLoadState("ready");
        const kept = hiddenRecordCount(loaded);
        if (kept > 0) status.current(i18nMessage("status.aiSessionRecordsKept", { count: kept }));
        settled.current?.(settledPath);
      },
      () => {
        if (!current) return;
        setLoadState("failed");
        settled.current?.(settledPath);
      },
    );
    return () => {
      current = false;
    };
  }, [workspacePath, scheduler]);

  useEffect(() => {
    if (!ready || state.workspaceKey !== workspaceKey) {
      scheduler.cancel();
      return;
    }
    scheduler.change(state, generatingCount > 0);
  }, [state, ready, workspaceKey, generatingCount, scheduler]);

  const controlsDisabled = !ready || state.workspaceKey !== workspaceKey;

  // An action applies to the state as it is when React takes the change, not
  // to the state this render drew: a run's stream event (its "done", say)
  // may be waiting to be drawn when the user clicks, and a click that wrote
  // the drawn state back would drop it.
  const apply = useCallback(
    (action: (current: SessionState) => ActionResult | null) => {
      setState((current) => {
        const result = action(current);
        if (!result) return current;
        scheduler.setIntent(result.intent);
        return result.state;
      });
    },
    [scheduler],
  );

  const newSession = useCallback(() => {
    if (controlsDisabled) return;
    apply((current) => newSessionAction(current));
  }, [apply, controlsDisabled]);

  const selectSession = useCallback(
    (sessionId: string) => {
      if (controlsDisabled) return;
      const session = state.sessions.find((item) => item.id === sessionId);
      if (!session) return;
      if (sessionId !== state.activeSessionId && session.providerId && session.modelId) {
        onSessionModelSelected?.({ providerId: session.providerId, modelId: session.modelId });
      }
      apply((current) => selectSessionAction(current, sessionId));
    },
    [apply, controlsDisabled, state, onSessionModelSelected],
  );

  const renameSession = useCallback(
    (sessionId: string, title: string, displayed: string) => apply((current) => renameSessionAction(current, sessionId, title, displayed)),
    [apply],
  );

  const deleteSession = useCallback(
    (sessionId: string) => {
      cancelSessionRun(state.workspaceKey, sessionId);
      apply((current) => deleteSessionAction(current, sessionId));
    },
    [apply, state.workspaceKey],
  );

  const activeSession = state.sessions.find((session) => session.id === state.activeSessionId) ?? state.sessions[0];

  return {
    state,
    setState,
    ready,
    loadState,
    controlsDisabled,
    activeSession,
    newSession,
    selectSession,
    renameSession,
    deleteSession,
  };
}

// The agent panel's side of the remote-agent link: it publishes the open
// workspace's sessions and answers remote commands exactly as the composer's
// send button and the stop button would.
import { useEffect, useLayoutEffect, useRef } from "react";
import type { AiSettings } from "../../../workbench/ai-settings/model/model";
import type { RunController } from "../run/controller";
import type { SessionState } from "../model/sessions/model";
import type { RemotePanelLink } from "./panelLink";

type Translate = (key: string, params?: Record<string, string | number>) => string;

export function useRemotePanelLink(
  link: RemotePanelLink | undefined,
  state: SessionState,
  controller: RunController,
  settings: () => AiSettings,
  t: Translate,
): void {
  const latest = useRef({ state, controller, settings, t, link });
  useLayoutEffect(() => {
    latest.current = { state, controller, settings, t, link };
  });

  useEffect(() => {
    if (!link) return;
    link.publishSessions({
      workspaceKey: state.workspaceKey,
      activeSessionId: state.activeSessionId,
      updatedAt: state.updatedAt,
      sessions: state.sessions,
    });
  }, [link, state.workspaceKey, state.activeSessionId, state.updatedAt, state.sessions]);

  useEffect(() => {
    if (!link) return;
    link.attach({
      settings: () => latest.current.settings(),
      runCommand: async (requestId, sessionId, text) => {
        const { state: current, controller: run, t: translate } = latest.current;
        const target = current.sessions.some((session) => session.id === sessionId) ? sessionId : current.activeSessionId;
        const busy = { ok: false, message: translate("ai.remote.agentBusy") };
        if (!target || run.isSessionGenerating(target)) return busy;
        // As the composer sends: its text and images are cleared, its
        // references and slash commands go along, the text enters the history.
        const sent = run.sendMessage({ text, images: [], clearComposer: true, options: { sessionId: target, remoteRequestId: requestId } });
        void sent.then((ok) => {
          if (!ok) latest.current.link?.reportRemoteCommandResult(requestId, { message: translate("ai.remote.agentBusy"), failed: true });
        });
        return { ok: true, message: translate("ai.remote.commandAccepted") };
      },
      cancelCommand: async (requestId) => {
        const { controller: run, t: translate } = latest.current;
        const cancelled = run.stopRemoteCommand(requestId);
        if (cancelled === null) return { ok: false, message: translate("ai.remote.agentBusy") };
        const ok = await cancelled;
        return { ok, message: translate(ok ? "ai.status.cancelled" : "ai.remote.agentBusy") };
      },
    });
    return () => {
      link.attach(null);
      link.publishSessions(null);
    };
  }, [link]);
}

// The meeting point of the remote-agent client and the agent panel. The
// panel attaches its conversation actions when it mounts and publishes its
// sessions; the client reads both at call time, so neither owns the other.
import type { AgentSession } from "../../../platform/bridge/records";
import type { AiSettings } from "../../../workbench/ai-settings/model/model";
import type { BrokerAccess } from "../run/config";
import type { RemoteFinalResult } from "../run/remote";
import type { RemoteCommandReply } from "./client";

export type PanelSessions = {
  workspaceKey: string;
  activeSessionId: string;
  updatedAt: number;
  sessions: readonly AgentSession[];
};

export type RemotePanelActions = {
  /** Runs `text` in the session (or the active one) of the open workspace, as if typed into the composer. */
  runCommand: (requestId: string, sessionId: string, text: string) => Promise<RemoteCommandReply>;
  /** Stops the run of a request as the stop button does. */
  cancelCommand: (requestId: string) => Promise<RemoteCommandReply>;
  /** The AI settings the panel runs with. */
  settings: () => AiSettings;
};

export type RemotePanelLink = {
  attach: (actions: RemotePanelActions | null) => void;
  publishSessions: (sessions: PanelSessions | null) => void;
  brokerAccess: () => BrokerAccess;
  reportRemoteCommandResult: (requestId: string, result: RemoteFinalResult) => void;
};

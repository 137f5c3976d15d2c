// The remote-agent service's state as the settings panel shows it; the agent
// feature fills it and the settings feature reads it.

export type RemoteStatusInput = {
  enabled: boolean;
  username: string;
  password: string;
  /** The server URL the client would use (the effective configuration). */
  serverUrl: string;
  state: "idle" | "connecting" | "connected" | "error" | "disconnected";
  message?: string | null;
  code?: string | null;
};

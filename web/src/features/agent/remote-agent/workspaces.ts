// The workspaces the desktop registers with the remote-agent service: the
// open one first, with a snapshot of its recent conversations, then the
// recent ones, without duplicate keys.
import type { AgentMessage, AgentSession } from "../../../platform/bridge/records";
import { normalizeWorkspacePath } from "../../../workbench/workspace/model/workspaceKey";
import { fnv1a32Hex } from "./hash";

export const SNAPSHOT_MAX_SESSIONS = 8;
export const SNAPSHOT_MAX_MESSAGES = 60;
export const SNAPSHOT_MAX_CONTENT_CHARS = 8000;

export type RemoteSessionMessage = {
  id: string;
  role: string;
  content: string;
  createdAt: number;
  status?: string;
  providerId?: string;
  modelId?: string;
  model?: string;
  reasoningEffort?: string;
  avatarLabel?: string;
};

export type RemoteSessionSnapshot = {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  status: "empty" | "running" | "cancelled" | "failed" | "completed";
  messages: RemoteSessionMessage[];
};

export type RemoteWorkspaceDescriptor = {
  id: string;
  key: string;
  label: string;
  path: string;
  current: boolean;
  lastOpenedAt: number;
  activeSessionId?: string;
  sessionsUpdatedAt?: number;
  sessions?: RemoteSessionSnapshot[];
};

export type OpenWorkspaceSessions = {
  activeSessionId: string;
  updatedAt: number;
  sessions: readonly AgentSession[];
};

function finite(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function optionalText(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

function lastPathComponent(path: string): string {
  const parts = path.split(/[\\/]+/u).filter((part) => part.length > 0);
  return parts[parts.length - 1] ?? path;
}

const RUNNING_STATUSES = new Set(["queued", "streaming", "steering"]);

function sessionStatus(messages: readonly AgentMessage[]): RemoteSessionSnapshot["status"] {
  if (messages.length === 0) return "empty";
  if (messages.some((message) => RUNNING_STATUSES.has(message.status ?? ""))) return "running";
  const last = [...messages].reverse().find((message) => typeof message.status === "string" && message.status !== "");
  if (last?.status === "cancelled") return "cancelled";
  if (last?.status === "error" || last?.status === "failed") return "failed";
  return "completed";
}

function snapshotMessage(message: AgentMessage): RemoteSessionMessage {
  const content =
    message.content.length > SNAPSHOT_MAX_CONTENT_CHARS ? `${message.content.slice(0, SNAPSHOT_MAX_CONTENT_CHARS)}...` : message.content;
  const out: RemoteSessionMessage = { id: message.id, role: message.role, content, createdAt: finite(message.createdAt) };
  for (const key of ["status", "providerId", "modelId", "model", "reasoningEffort"] as const) {
    const value = optionalText(message[key]);
    if (value !== undefined) out[key] = value;
  }
  if (message.role === "assistant") {
    out.avatarLabel = optionalText(message.model) ?? optionalText(message.modelId) ?? optionalText(message.providerId) ?? "AI";
  }
  return out;
}

/** At most 8 sessions, the active one first, then by `updatedAt` descending, each with its last 60 messages. */
export function buildSessionSnapshots(activeSessionId: string, sessions: readonly AgentSession[]): RemoteSessionSnapshot[] {
  const active = sessions.find((session) => session.id === activeSessionId);
  const others = sessions
    .filter((session) => session !== active)
    .sort((left, right) => finite(right.updatedAt) - finite(left.updatedAt));
  return [...(active ? [active] : []), ...others].slice(0, SNAPSHOT_MAX_SESSIONS).map((session) => ({
    id: session.id,
    title: session.title.trim() || "New session",
    createdAt: finite(session.createdAt),
    updatedAt: finite(session.updatedAt),
    status: sessionStatus(session.messages),
    messages: session.messages.slice(-SNAPSHOT_MAX_MESSAGES).map(snapshotMessage),
  }));
}

/** The descriptor id: the instance id, "-" and the FNV-1a hash of the workspace key. */
export function remoteWorkspaceId(instanceId: string, key: string): string {
  return `${instanceId}-${fnv1a32Hex(key)}`;
}

/**
 * The descriptors of the open workspace and the recent ones. Keys follow the
 * session store's rule, so a descriptor names the same folder that the
 * conversations are stored for.
 */
export function buildRemoteWorkspaceDescriptors(input: {
  instanceId: string;
  currentPath: string | null;
  recentPaths: readonly string[];
  sessions: OpenWorkspaceSessions | null;
  now: number;
}): RemoteWorkspaceDescriptor[] {
  const out: RemoteWorkspaceDescriptor[] = [];
  const seen = new Set<string>();
  const paths = [...(input.currentPath ? [input.currentPath] : []), ...input.recentPaths];
  paths.forEach((rawPath, index) => {
    const key = normalizeWorkspacePath(rawPath);
    if (key === null || seen.has(key)) return;
    seen.add(key);
    const current = index === 0 && input.currentPath !== null && input.currentPath !== "";
    const descriptor: RemoteWorkspaceDescriptor = {
      id: remoteWorkspaceId(input.instanceId, key),
      key,
      label: lastPathComponent(key),
      path: rawPath.trim(),
      current,
      lastOpenedAt: input.now - out.length,
    };
    if (current && input.sessions) {
      const sessions = buildSessionSnapshots(input.sessions.activeSessionId, input.sessions.sessions);
      const activeExists = input.sessions.sessions.some((session) => session.id === input.sessions?.activeSessionId);
      descriptor.activeSessionId = activeExists ? input.sessions.activeSessionId : (sessions[0]?.id ?? "");
      descriptor.sessionsUpdatedAt = finite(input.sessions.updatedAt);
      descriptor.sessions = sessions;
    }
    out.push(descriptor);
  });
  return out;
}

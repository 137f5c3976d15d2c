// Undo to a checkpoint: the file changes of every message after a user
// message, newest first, as one restore request. Undo refuses unless every
// change can be undone and checked: each entry needs its restore snapshot
// and the digest of the bytes it left, and a stopped or failed answer that
// ran a file-changing tool must list the files it changed.
import type { AgentMessage, AgentModifiedFile, AiRestoreModifiedFileChange } from "../../../platform/bridge/records";

export const FILE_CHANGING_TOOLS = ["write_file", "replace_text", "apply_patch", "run_command"];
const UNFINISHED_STATUSES = ["cancelled", "error", "failed"];

export type CheckpointRestorePlan =
  | { kind: "unavailable" }
  | { kind: "missing" }
  | { kind: "ready"; changes: AiRestoreModifiedFileChange[]; paths: string[]; cutIndex: number };

function hasSnapshot(file: AgentModifiedFile): boolean {
  return "restoreContents" in file && "restoreEncoding" in file && "afterSha256" in file;
}

function stringOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

function resultPath(modelResult: unknown): string | null {
  if (typeof modelResult !== "object" || modelResult === null) return null;
  const record = modelResult as Record<string, unknown>;
  const inner = typeof record.result === "object" && record.result !== null ? (record.result as Record<string, unknown>) : record;
  return typeof inner.path === "string" && inner.path.trim() ? inner.path.trim() : null;
}

/**
 * True when an unfinished answer ran a file-changing tool but carries no
 * change record for it: its changes cannot be undone.
 */
export function hasUnrecordedFileChanges(message: AgentMessage): boolean {
  if (message.role !== "assistant" || !UNFINISHED_STATUSES.includes(message.status ?? "")) return false;
  const files = message.modifiedFiles ?? [];
  for (const event of message.toolEvents ?? []) {
    if (event.kind !== "result" || !FILE_CHANGING_TOOLS.includes(event.toolName ?? "") || event.ok === false) continue;
    const path = resultPath(event.modelResult);
    if (path === null ? files.length === 0 : !files.some((file) => file.path === path)) return true;
  }
  return false;
}

/** The restore request that undoes every change after the user message, or why it cannot. */
export function checkpointRestorePlan(messages: readonly AgentMessage[], userMessageId: string): CheckpointRestorePlan {
  const index = messages.findIndex((message) => message.id === userMessageId && message.role === "user");
  if (index < 0) return { kind: "missing" };
  const later = messages.slice(index + 1);
  const changes: AiRestoreModifiedFileChange[] = [];
  const seen = new Set<string>();
  for (const message of [...later].reverse()) {
    if (hasUnrecordedFileChanges(message)) return { kind: "unavailable" };
    for (const file of [...(message.modifiedFiles ?? [])].reverse()) {
      if (!hasSnapshot(file)) return { kind: "unavailable" };
      const change: AiRestoreModifiedFileChange = {
        path: file.path,
        restoreContents: stringOrNull(file.restoreContents),
        restoreEncoding: stringOrNull(file.restoreEncoding),
      };
      // The newest change of a path says what the file must hold now.
      if (!seen.has(file.path)) {
        seen.add(file.path);
        change.expectedSha256 = stringOrNull(file.afterSha256);
      }
      changes.push(change);
    }
  }
  return { kind: "ready", changes, paths: [...seen], cutIndex: index };
}

/** The latest token statistics among the messages kept. */
export function latestTokenStats(messages: readonly AgentMessage[]): AgentMessage["contextTokenStats"] {
  for (const message of [...messages].reverse()) if (message.contextTokenStats) return message.contextTokenStats;
  return undefined;
}

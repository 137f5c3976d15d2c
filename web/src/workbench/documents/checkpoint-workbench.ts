// What the agent's file decisions need from the workbench. The workspace and
// editor features fill these in; until then there is no editor, so no tab is
// dirty and nothing needs updating.
import type { AgentModifiedFile } from "../../platform/bridge/records";

export type AgentFileTabUpdate =
  | { path: string; deleted: true }
  | { path: string; deleted: false; contents: string; encoding: string; size?: number; modifiedMs: number };

export type AgentWorkbenchSeams = {
  /** Refreshes the folders of the given paths; errors are ignored. */
  refreshAgentWorkspaceFileChanges: (paths: string[]) => Promise<void>;
  /** True when an open editor tab of the path has unsaved changes. */
  hasDirtyTab: (path: string) => boolean;
  /** Brings open tabs in line with files a patch or restore changed. */
  updateTabsAfterFileChange: (updates: AgentFileTabUpdate[]) => void;
  openAgentModifiedFileDiff: (file: AgentModifiedFile, sessionId: string, messageId: string) => void;
  openAgentCreatedFile: (path: string) => void;
  openWebUrlInTab: (url: string) => void;
};

export const NO_WORKBENCH: AgentWorkbenchSeams = {
  refreshAgentWorkspaceFileChanges: () => Promise.resolve(),
  hasDirtyTab: () => false,
  updateTabsAfterFileChange: () => undefined,
  openAgentModifiedFileDiff: () => undefined,
  openAgentCreatedFile: () => undefined,
  openWebUrlInTab: () => undefined,
};

/** The id of a modified file's read-only diff tab; the path is kept exactly. */
export function agentDiffTabId(sessionId: string, messageId: string, path: string): string {
  return `brackwen-diff:${sessionId || "session"}:${messageId || "message"}:${path}`;
}

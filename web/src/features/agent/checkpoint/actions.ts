// The file decisions after a run: applying or rejecting a proposed patch and
// undoing every change after a user message.
import { errorI18nMessage, i18nMessage, type StatusMessage } from "../../../shared/i18n/model/translate";
import type {
  AgentMessage,
  AiPatchProposal,
  AiRestoreModifiedFilesRequest,
  AppliedAiPatch,
  ApplyAiPatchRequest,
  RestoredFiles,
} from "../../../platform/bridge/records";
import type { SessionState } from "../model/sessions/model";
import { appendModifiedFiles } from "../stream/records";
import { resolveWorkspacePath } from "../run/paths";
import { checkpointRestorePlan, latestTokenStats } from "./model";
import type { AgentWorkbenchSeams } from "../../../workbench/documents/checkpoint-workbench";

export type FileActionHost = {
  getState: () => SessionState;
  updateState: (workspaceKey: string, update: (state: SessionState) => SessionState) => void;
  getWorkspacePath: () => string | null;
  isSessionGenerating: (sessionId: string) => boolean;
  applyPatch: (request: ApplyAiPatchRequest) => Promise<AppliedAiPatch>;
  restoreFiles: (request: AiRestoreModifiedFilesRequest) => Promise<RestoredFiles>;
  confirm: (text: string) => boolean | Promise<boolean>;
  translate: (key: string, params?: Record<string, string | number>) => string;
  setStatus: (message: StatusMessage) => void;
  workbench: AgentWorkbenchSeams;
};

export function createFileActions(host: FileActionHost) {
  const updateActiveMessage = (messageId: string, change: (message: AgentMessage) => AgentMessage) => {
    const state = host.getState();
    host.updateState(state.workspaceKey, (current) => ({
      ...current,
      sessions: current.sessions.map((session) =>
        session.id !== current.activeSessionId
          ? session
          : { ...session, messages: session.messages.map((m) => (m.id === messageId ? change(m) : m)) },
      ),
    }));
  };

  async function applyPatch(proposal: AiPatchProposal, messageId: string): Promise<boolean> {
    if (host.workbench.hasDirtyTab(proposal.path)) {
      host.setStatus(i18nMessage("ai.saveBeforePatch"));
      return false;
    }
    if (!(await host.confirm(host.translate("ai.confirmApplyPatch", { path: proposal.path })))) return false;
    try {
      const applied = await host.applyPatch({
        proposalId: proposal.id,
        sessionId: proposal.sessionId,
        messageId: proposal.messageId,
        path: proposal.path,
        rangeStart: proposal.rangeStart,
        rangeEnd: proposal.rangeEnd,
        expectedText: proposal.expectedText,
        replacementText: proposal.replacementText,
      });
      host.workbench.updateTabsAfterFileChange([
        { path: applied.path, deleted: false, contents: applied.contents, encoding: applied.encoding, size: applied.size, modifiedMs: applied.modifiedMs },
      ]);
      host.setStatus(i18nMessage("status.appliedAiPatch", { path: applied.path }));
      updateActiveMessage(messageId, (message) => ({
        ...message,
        patchStatus: "applied",
        ...(applied.modifiedFile ? { modifiedFiles: appendModifiedFiles(message.modifiedFiles, [applied.modifiedFile]) } : {}),
      }));
      return true;
    } catch (error) {
      host.setStatus(errorI18nMessage(error));
      updateActiveMessage(messageId, (message) => ({ ...message, patchStatus: "failed" }));
      return false;
    }
  }

  function rejectPatch(messageId: string): void {
    updateActiveMessage(messageId, (message) => ({ ...message, patchStatus: "failed" }));
  }

  async function restoreCheckpointFromUserMessage(messageId: string): Promise<boolean> {
    const state = host.getState();
    const session = state.sessions.find((item) => item.id === state.activeSessionId);
    if (!session || host.isSessionGenerating(session.id)) return false;
    const plan = checkpointRestorePlan(session.messages, messageId);
    if (plan.kind === "missing") return false;
    if (plan.kind === "unavailable") {
      host.setStatus(i18nMessage("ai.checkpointUndoUnavailable"));
      return false;
    }
    const workspacePath = host.getWorkspacePath();
    if (plan.changes.length > 0) {
      const question = [host.translate("ai.checkpointUndoConfirm", { count: plan.changes.length }), ...plan.paths].join("\n");
      if (!(await host.confirm(question))) return false;
      try {
        const restored = await host.restoreFiles({
          files: plan.changes.map((change) => ({ ...change, path: resolveWorkspacePath(change.path, workspacePath) })),
        });
        const files = Array.isArray(restored?.files) ? restored.files : [];
        host.workbench.updateTabsAfterFileChange(
          files.map((file) =>
            file.deleted || file.contents === null || file.encoding === null
              ? { path: file.path, deleted: true as const }
              : { path: file.path, deleted: false as const, contents: file.contents, encoding: file.encoding, size: file.size, modifiedMs: file.modifiedMs },
          ),
        );
        // The tree reports its listing first, so the undo's own status is the one left showing.
        await host.workbench.refreshAgentWorkspaceFileChanges(files.map((file) => file.path)).catch(() => undefined);
      } catch (error) {
        host.setStatus(errorI18nMessage(error));
        return false;
      }
    }
    host.updateState(state.workspaceKey, (current) => ({
      ...current,
      sessions: current.sessions.map((item) => {
        if (item.id !== session.id) return item;
        const cut = item.messages.findIndex((m) => m.id === messageId);
        const kept = cut < 0 ? item.messages : item.messages.slice(0, cut + 1);
        const stats = latestTokenStats(kept);
        const next = { ...item, messages: kept };
        if (stats) next.contextTokenStats = stats;
        else delete next.contextTokenStats;
        return next;
      }),
    }));
    host.setStatus(i18nMessage("ai.checkpointUndoRestored", { count: plan.changes.length }));
    return true;
  }

  return { applyPatch, rejectPatch, restoreCheckpointFromUserMessage };
}

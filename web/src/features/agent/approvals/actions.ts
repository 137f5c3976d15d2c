// Approving a held-back operation: the approval is recorded on the message
// once, and one continuation run replays the pending calls with the
// approved paths in force. The acknowledged keys live as long as the panel,
// so a second click sends nothing.
import type { AiExternalFileAccessRequest } from "../../../platform/bridge/records";
import type { SessionState } from "../model/sessions/model";
import type { SendInput } from "../run/controller";
import {
  absoluteApprovalEntry,
  appendExternalFileAccessApproval,
  createExternalFileAccessApproval,
  externalFileApprovalContinuationPrompt,
  externalFileApprovalKey,
  externalFileApprovalPaths,
  externalFileDisplayPaths,
  pendingApprovedWorkspaceToolCallsForApproval,
  type ApprovalOperation,
} from "./model";

export type ApprovalHost = {
  getState: () => SessionState;
  updateState: (workspaceKey: string, update: (state: SessionState) => SessionState) => void;
  getWorkspacePath: () => string | null;
  sendMessage: (input: SendInput) => Promise<boolean>;
  translate: (key: string, params?: Record<string, string>) => string;
  now: () => number;
};

export function operationLabelKey(operation: ApprovalOperation): string {
  return `ai.externalFileAccess.operation.${operation}`;
}

export function createApprovalActions(host: ApprovalHost) {
  const acknowledged = new Set<string>();

  async function approveExternalFileRequests(
    messageId: string,
    requests: readonly AiExternalFileAccessRequest[],
    operation: ApprovalOperation,
  ): Promise<boolean> {
    const state = host.getState();
    const session = state.sessions.find((item) => item.id === state.activeSessionId);
    const paths = externalFileApprovalPaths(requests);
    if (!session || paths.length === 0) return false;
    const approval = createExternalFileAccessApproval(paths, operation, host.now());
    const referenceKey = [state.workspaceKey, session.id, messageId, externalFileApprovalKey(operation, paths)].join(":");
    if (acknowledged.has(referenceKey)) return false;
    acknowledged.add(referenceKey);
    host.updateState(state.workspaceKey, (current) => ({
      ...current,
      sessions: current.sessions.map((item) =>
        item.id !== session.id
          ? item
          : { ...item, messages: item.messages.map((m) => (m.id === messageId ? appendExternalFileAccessApproval(m, approval) : m)) },
      ),
    }));

    const index = session.messages.findIndex((item) => item.id === messageId);
    if (index < 0) return false;
    const message = session.messages[index];
    const calls = pendingApprovedWorkspaceToolCallsForApproval(message, requests);
    const lastUser = session.messages
      .slice(0, index)
      .reverse()
      .find((item) => item.role === "user");
    const prompt = externalFileApprovalContinuationPrompt({
      operationLabel: host.translate(operationLabelKey(operation)),
      displayPaths: externalFileDisplayPaths(requests),
      operation,
      hasCalls: calls.length > 0,
      originalRequest: lastUser?.content ?? "",
      translate: host.translate,
    });
    const workspacePath = host.getWorkspacePath();
    return host.sendMessage({
      text: prompt,
      clearComposer: false,
      images: [],
      rememberHistory: false,
      options: {
        workspaceKey: state.workspaceKey,
        sessionId: session.id,
        contextReferences: [],
        slashCommands: [],
        externalFileApprovals: paths.map((path) => absoluteApprovalEntry(path, workspacePath)),
        pendingApprovedWorkspaceToolCalls: calls,
        continuation: true,
      },
    });
  }

  return { approveExternalFileRequests };
}

import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import type { AgentModifiedFile } from "../../../platform/bridge/records";
import type { SendInput } from "../run/controller";
import type { SessionState } from "../model/sessions/model";
import type { AgentMessageViewActions } from "../panel/agentRunSlots";
import { planEditedUserMessage } from "./editMessage";

type EditingInputs = {
  state: SessionState;
  setState: Dispatch<SetStateAction<SessionState>>;
  running: boolean;
  sendMessage: (input: SendInput) => Promise<boolean>;
  openModifiedFileDiff: (file: AgentModifiedFile, sessionId: string, messageId: string) => void;
};

/**
 * The user message being edited in the active session, and the submit that
 * cuts the conversation after it and sends it again. The callbacks keep
 * their identity and read the pane's latest values when called, so that the
 * messages' memoised slots are not redrawn while a run streams.
 */
export function useMessageEditing(inputs: EditingInputs): AgentMessageViewActions {
  const latest = useRef(inputs);
  useEffect(() => {
    latest.current = inputs;
  });
  const [editing, setEditing] = useState<{ sessionId: string; messageId: string } | null>(null);
  const sessionId = inputs.state.activeSessionId;
  // An edit belongs to its session; switching sessions or a run starting leaves it.
  const editingMessageId = editing && editing.sessionId === sessionId && !inputs.running ? editing.messageId : null;

  const onStartEdit = useCallback((messageId: string) => {
    const now = latest.current;
    if (!now.running) setEditing({ sessionId: now.state.activeSessionId, messageId });
  }, []);
  const onCancelEdit = useCallback(() => setEditing(null), []);
  const onSubmitEdit = useCallback((messageId: string, text: string) => {
    const now = latest.current;
    const plan = planEditedUserMessage(now.state, messageId, text, now.running, Date.now());
    if (!plan) return;
    setEditing(null);
    now.setState(plan.state);
    void now.sendMessage(plan.send);
  }, []);
  const onOpenModifiedFileDiff = useCallback(
    (file: AgentModifiedFile, session: string, messageId: string) => latest.current.openModifiedFileDiff(file, session, messageId),
    [],
  );
  return { sessionId, editingMessageId, onStartEdit, onCancelEdit, onSubmitEdit, onOpenModifiedFileDiff };
}

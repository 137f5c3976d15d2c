import { useCallback, useState } from "react";
import { i18nMessage, type StatusMessage } from "../../../shared/i18n/model/translate";
import type { AgentContextReference } from "../../../platform/bridge/records";
import {
  addContextReference,
  pathReference,
  removeContextReference,
  restoreAgentContextReferences,
  selectionReference,
  type AgentContextDragPayload,
  type SelectionSnapshot,
} from "../../../shared/model/references";

/** The shell's one list of context references for the next agent request, shared by every source. */
export function useAgentContextReferences(setStatus: (message: StatusMessage) => void) {
  const [references, setReferences] = useState<AgentContextReference[]>([]);

  const addAgentPathContextReference = useCallback(
    (payload: AgentContextDragPayload) => {
      const reference = pathReference(payload);
      setReferences((list) => addContextReference(list, reference));
      setStatus(i18nMessage("status.addedAgentContext", { name: reference.label }));
    },
    [setStatus],
  );

  const addAgentSelectionContextReference = useCallback(
    (snapshot: SelectionSnapshot | null, tab?: { name: string; languageName?: string } | null) => {
      if (!snapshot) {
        setStatus(i18nMessage("status.noSelectionForAgentContext"));
        return;
      }
      const reference = selectionReference(snapshot, tab);
      setReferences((list) => addContextReference(list, reference));
      setStatus(i18nMessage("status.addedAgentContext", { name: reference.label }));
    },
    [setStatus],
  );

  return {
    references,
    addAgentPathContextReference,
    addAgentSelectionContextReference,
    removeAgentContextReference: useCallback((id: string) => setReferences((list) => removeContextReference(list, id)), []),
    restoreAgentContextReferences: useCallback(
      (list: readonly AgentContextReference[]) => setReferences(restoreAgentContextReferences(list)),
      [],
    ),
    consumeAgentContextReferences: useCallback(() => setReferences([]), []),
  };
}

export type AgentContextReferences = ReturnType<typeof useAgentContextReferences>;

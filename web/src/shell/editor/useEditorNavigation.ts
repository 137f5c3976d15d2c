// Back and forward through the places visited in the editor, and going to a
// location. The history lives here; the workspace reports opened files and
// workspace changes, and the top bar shows whether a step is possible.
import { useCallback, useRef, useState } from "react";
import { i18nMessage, type StatusMessage } from "../../shared/i18n/model/translate";
import { useEditorNavigationInput } from "./useEditorNavigationInput";
import type { TabService, WorkspaceService } from "../../workbench/workspace/workbench-services";
import {
  createEditorNavigationHistory,
  editorNavigationAvailability,
  navigateEditorHistoryStep,
  normalizeEditorLocation,
  recordEditorNavigationLocation,
  type EditorLocation,
  type EditorNavigationHistory,
} from "../../workbench/documents/model/navigation";

export type EditorNavigationAvailability = { canGoBack: boolean; canGoForward: boolean };

/** The services the editor's navigation takes. */
export type EditorNavigationServices = {
  tabs: Pick<TabService, "openFileByPath" | "setTargetLocation">;
  workspace: Pick<WorkspaceService, "revealPathInTree">;
};

export function useEditorNavigation(services: EditorNavigationServices, setStatus: (status: StatusMessage) => void) {
  const { tabs, workspace } = services;
  const history = useRef<EditorNavigationHistory>(createEditorNavigationHistory());
  const remembered = useRef(new Map<string, EditorLocation>());
  const [navigation, setNavigation] = useState<EditorNavigationAvailability>({ canGoBack: false, canGoForward: false });

  const commit = useCallback((next: EditorNavigationHistory) => {
    history.current = next;
    const available = editorNavigationAvailability(next);
    setNavigation((previous) =>
      previous.canGoBack === available.canGoBack && previous.canGoForward === available.canGoForward ? previous : available,
    );
  }, []);

  const recordEditorNavigationLocationAt = useCallback(
    (location: EditorLocation, force: boolean) => {
      const normalized = normalizeEditorLocation(location);
      remembered.current.set(normalized.path, normalized);
      commit(recordEditorNavigationLocation(history.current, normalized, force));
    },
    [commit],
  );

  /** A tab was selected or a file opened: its last remembered place (1:1 when none), recorded with force. */
  const recordEditorNavigationPath = useCallback(
    (path: string) => recordEditorNavigationLocationAt(remembered.current.get(path) ?? { path, line: 1, column: 1 }, true),
    [recordEditorNavigationLocationAt],
  );

  const resetEditorNavigation = useCallback(() => {
    remembered.current.clear();
    commit(createEditorNavigationHistory());
  }, [commit]);

  const showLocation = useCallback(
    async (location: EditorLocation) => {
      await tabs.openFileByPath(location.path, "activeGroup", null, { previewMarkdown: false, recordNavigation: false });
      tabs.setTargetLocation({ path: location.path, line: location.line, column: location.column, query: "" });
    },
    [tabs],
  );

  const navigateEditorHistory = useCallback(
    (direction: "back" | "forward"): boolean => {
      const step = navigateEditorHistoryStep(history.current, direction);
      if (step.location === null) return false;
      commit(step.history);
      remembered.current.set(step.location.path, step.location);
      void showLocation(step.location);
      return true;
    },
    [commit, showLocation],
  );

  /** Opens a file at a line and column, records the place with force and moves the pane's cursor there. */
  const openEditorLocation = useCallback(
    async (path: string, line: number, column: number, query = "") => {
      const location = normalizeEditorLocation({ path, line, column });
      await tabs.openFileByPath(path, "activeGroup", null, { previewMarkdown: false, recordNavigation: false });
      void workspace.revealPathInTree(path);
      setStatus(i18nMessage("status.location", { line: location.line, column: location.column }));
      recordEditorNavigationLocationAt(location, true);
      tabs.setTargetLocation({ path, line: location.line, column: location.column, query });
    },
    [recordEditorNavigationLocationAt, setStatus, tabs, workspace],
  );

  useEditorNavigationInput(navigateEditorHistory);

  return {
    navigation,
    recordEditorNavigationPath,
    /** A cursor move in the active group, recorded without force. */
    recordEditorCursorLocation: useCallback(
      (location: EditorLocation) => recordEditorNavigationLocationAt(location, false),
      [recordEditorNavigationLocationAt],
    ),
    resetEditorNavigation,
    navigateEditorHistory,
    openEditorLocation,
  };
}

export type EditorNavigationActions = ReturnType<typeof useEditorNavigation>;

// The workspace and the editor as the frame offers them: the workbench's
// three services, the editor's history, layout and file actions, and the
// workspace search, wired to each other.
import { useLayoutEffect, useRef } from "react";
import type { StatusMessage } from "../shared/i18n/model/translate";
import { activeEditorTabId } from "../workbench/documents/model/editor-layout";
import { useWorkspaceSearch } from "../workbench/search/useWorkspaceSearch";
import { useEditorFileActions } from "../workbench/workspace/useEditorFileActions";
import { useEditorLayoutActions } from "../workbench/workspace/useEditorLayoutActions";
import { useWorkbenchServices } from "../workbench/workspace/workbench-services";
import { focusedSelectionText } from "../workbench/frame/registry";
import { useEditorNavigation } from "./editor/useEditorNavigation";
import type { useWorkspaceSwitchFeedback } from "./useWorkspaceSwitchFeedback";

export function useShellWorkspace(options: {
  setStatus: (status: StatusMessage) => void;
  switchFeedback: ReturnType<typeof useWorkspaceSwitchFeedback>;
  revealEditor: () => void;
  /** Closes menus and panels before the search field takes the focus. */
  closeChrome: () => void;
  handleEditorFileSaved: Parameters<typeof useEditorFileActions>[1]["handleEditorFileSaved"];
}) {
  const { setStatus, revealEditor } = options;
  const resetSearch = useRef<(cancel: boolean) => void>(() => undefined);
  const editorHistory = useRef<{ record: (path: string) => void; reset: () => void }>({ record: () => undefined, reset: () => undefined });
  const { workspace, documents, tabs } = useWorkbenchServices({
    setStatus,
    switchFeedback: options.switchFeedback,
    revealEditor,
    resetSearch: (cancel) => resetSearch.current(cancel),
    recordNavigation: (path) => editorHistory.current.record(path),
    resetNavigation: () => editorHistory.current.reset(),
  });
  // The editor: navigation history, groups and tabs, saving and special tabs.
  const navigation = useEditorNavigation({ tabs, workspace }, setStatus);
  useLayoutEffect(() => {
    editorHistory.current = { record: navigation.recordEditorNavigationPath, reset: navigation.resetEditorNavigation };
  });
  const layout = useEditorLayoutActions({ tabs, workspace, documents }, {
    setStatus,
    recordNavigationPath: navigation.recordEditorNavigationPath,
  });
  const files = useEditorFileActions({ tabs, documents }, {
    setStatus,
    revealEditor,
    handleEditorFileSaved: options.handleEditorFileSaved,
  });
  const search = useWorkspaceSearch({
    workspacePath: workspace.state.workspacePath,
    setStatus,
    onShortcut: options.closeChrome,
    editorSelection: focusedSelectionText,
  });
  useLayoutEffect(() => {
    resetSearch.current = search.reset;
  });
  const activeTabId = activeEditorTabId(workspace.state.layout);
  const activeTab = activeTabId === null ? null : (workspace.state.tabs.find((tab) => tab.id === activeTabId) ?? null);
  return {
    workspace,
    documents,
    tabs,
    search,
    editor: {
      layout,
      files,
      activeTab,
      ...navigation.navigation,
      navigate: (direction: "back" | "forward") => void navigation.navigateEditorHistory(direction),
      openEditorLocation: navigation.openEditorLocation,
      recordEditorCursorLocation: navigation.recordEditorCursorLocation,
    },
  };
}

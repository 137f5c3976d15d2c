// Operations on the editor groups: selecting, moving, splitting, resizing
// and closing tabs, and Ctrl+\ to split the active tab to the right.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { i18nMessage, type StatusMessage } from "../../shared/i18n/model/translate";
import { confirmAction } from "../../shared/confirm";
import type { DocumentService, TabService, WorkspaceService } from "./workbench-services";
import { removeEditorDocumentContent } from "../documents/model/document-store";
import {
  activeEditorTabId,
  closeOtherTabsInOrder,
  closeRemovesLastEditingView,
  editorLayoutTabIds,
  isPreviewOnlyGroup,
  moveTabInLayout,
  pruneEditorLayout,
  removeTabFromGroup,
  resizeEditorSplit,
  selectTabInLayout,
  splitEditorGroup,
  syncMarkdownSourceToActiveRichTab,
  type EditorLayoutState,
} from "../documents/model/editor-layout";
import { closeMarkdownSourceViews, markdownSourceGroupIds, openTabInGroupWithMarkdownSourceSplit } from "../documents/model/editor-layout";
import { isSplitShortcut } from "../documents/model/save";
import { isPathBackedTab, isTextualTab } from "../documents/model/tabs";

/** The services the editor's group operations take. */
export type EditorLayoutServices = {
  tabs: Pick<TabService, "current" | "update" | "isPreviewable">;
  workspace: Pick<WorkspaceService, "selectTreeNode" | "revealPathInTree">;
  documents: Pick<DocumentService, "drafts">;
};

export function useEditorLayoutActions(
  services: EditorLayoutServices,
  options: { setStatus: (status: StatusMessage) => void; recordNavigationPath: (path: string) => void },
) {
  const { t } = useI18n();
  const opts = useRef(options);
  const translate = useRef(t);
  useEffect(() => {
    opts.current = options;
    translate.current = t;
  });
  const { tabs, workspace, documents } = services;
  const { current, update, isPreviewable } = tabs;

  const changeLayout = useCallback(
    (change: (layout: EditorLayoutState) => EditorLayoutState) =>
      update((previous) => {
        const layout = change(previous.layout);
        return layout === previous.layout ? previous : { ...previous, layout };
      }),
    [update],
  );

  const tabById = useCallback((tabId: string) => current.current.tabs.find((tab) => tab.id === tabId) ?? null, [current]);

  const selectTabInGroup = useCallback(
    (groupId: string, tabId: string) => {
      changeLayout((layout) => syncMarkdownSourceToActiveRichTab(selectTabInLayout(layout, groupId, tabId), isPreviewable));
      const tab = tabById(tabId);
      if (tab && isPathBackedTab(tab)) {
        opts.current.recordNavigationPath(tab.path);
        void workspace.revealPathInTree(tab.path);
      }
    },
    [changeLayout, isPreviewable, tabById, workspace],
  );

  const activateGroup = useCallback(
    (groupId: string) => {
      const layout = current.current.layout;
      const group = layout.groups[groupId];
      if (!group || isPreviewOnlyGroup(group) || layout.activeGroupId === groupId) return;
      changeLayout((previous) => ({ ...previous, activeGroupId: groupId }));
      const tab = group.activeTabId !== null ? tabById(group.activeTabId) : null;
      if (tab && isPathBackedTab(tab)) workspace.selectTreeNode(tab.path);
    },
    [changeLayout, current, tabById, workspace],
  );

  const moveTabInEditor = useCallback(
    (sourceGroupId: string, targetGroupId: string, tabId: string, anchorTabId: string | null, position: "before" | "after") => {
      if (isPreviewOnlyGroup(current.current.layout.groups[targetGroupId])) return;
      changeLayout((layout) => moveTabInLayout(layout, sourceGroupId, targetGroupId, tabId, anchorTabId, position));
      const tab = tabById(tabId);
      if (tab && isPathBackedTab(tab)) workspace.selectTreeNode(tab.path);
    },
    [changeLayout, current, tabById, workspace],
  );

  /** Moves a tab into a new group beside the group; a dragged tab prunes the group it left empty. */
  const splitTabInEditor = useCallback(
    (groupId: string, tabId: string, direction: "right" | "down", options: { pruneEmptied?: boolean } = {}) => {
      changeLayout((layout) => {
        const split = splitEditorGroup(layout, groupId, tabId, direction);
        return options.pruneEmptied ? pruneEditorLayout(split) : split;
      });
      opts.current.setStatus(i18nMessage(direction === "right" ? "editor.splitRight" : "editor.splitDown"));
    },
    [changeLayout],
  );

  const resizeEditorSplitPane = useCallback(
    (splitPath: readonly number[], sizes: readonly number[]) => changeLayout((layout) => resizeEditorSplit(layout, splitPath, sizes)),
    [changeLayout],
  );

  /** Closes one view of a tab; false when the user kept its unsaved changes. */
  const closeTab = useCallback(
    async (groupId: string, tabId: string): Promise<boolean> => {
      const asked = tabById(tabId);
      if (asked?.dirty && closeRemovesLastEditingView(current.current.layout, groupId, tabId)) {
        if (!(await confirmAction(translate.current("confirm.discardChanges", { name: asked.name })))) return false;
      }
      // The layout and the tab as they are once the question is answered.
      const tab = tabById(tabId);
      const layout = current.current.layout;
      if (!layout.groups[groupId]?.tabIds.includes(tabId)) return true;
      const next = syncMarkdownSourceToActiveRichTab(removeTabFromGroup(layout, groupId, tabId), isPreviewable);
      const gone = !editorLayoutTabIds(next).has(tabId);
      if (gone) {
        removeEditorDocumentContent(tabId);
        if (tab && isTextualTab(tab)) documents.drafts.remove(tab.path);
      }
      update((previous) => ({
        ...previous,
        layout: next,
        tabs: gone ? previous.tabs.filter((known) => known.id !== tabId) : previous.tabs,
      }));
      return true;
    },
    [current, isPreviewable, tabById, update, documents.drafts],
  );

  const closeOtherTabs = useCallback(
    (groupId: string, tabId: string) => {
      const group = current.current.layout.groups[groupId];
      if (group) void closeOtherTabsInOrder(group, tabId, (other) => closeTab(groupId, other));
    },
    [closeTab, current],
  );

  const closeActiveTab = useCallback(() => {
    const layout = current.current.layout;
    const tabId = activeEditorTabId(layout);
    if (tabId !== null) void closeTab(layout.activeGroupId, tabId);
  }, [closeTab, current]);

  const splitActiveTab = useCallback(
    (direction: "right" | "down") => {
      const layout = current.current.layout;
      const tabId = activeEditorTabId(layout);
      if (tabId === null) {
        opts.current.setStatus(i18nMessage("editor.noEditorToSplit"));
        return;
      }
      splitTabInEditor(layout.activeGroupId, tabId, direction);
    },
    [current, splitTabInEditor],
  );

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!isSplitShortcut(event)) return;
      event.preventDefault();
      splitActiveTab("right");
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [splitActiveTab]);

  // The Markdown preview's source view: opened beside the preview, or closed when one is shown.
  const toggleMarkdownSource = useCallback(
    (groupId: string, tabId: string) =>
      changeLayout((layout) => (markdownSourceGroupIds(layout).length > 0 ? closeMarkdownSourceViews(layout) : openTabInGroupWithMarkdownSourceSplit(layout, groupId, tabId))),
    [changeLayout],
  );

  return useMemo(
    () => ({
      selectTabInGroup,
      activateGroup,
      moveTabInEditor,
      splitTabInEditor,
      splitActiveTab,
      resizeEditorSplitPane,
      closeTab,
      closeOtherTabs,
      closeActiveTab,
      toggleMarkdownSource,
    }),
    [toggleMarkdownSource, activateGroup, closeActiveTab, closeOtherTabs, closeTab, moveTabInEditor, resizeEditorSplitPane, selectTabInGroup, splitActiveTab, splitTabInEditor],
  );
}

export type EditorLayoutActions = ReturnType<typeof useEditorLayoutActions>;

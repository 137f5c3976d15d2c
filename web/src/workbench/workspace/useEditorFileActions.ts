// Files in and out of the editor: saving (Ctrl+S), the file picker, web and
// diff tabs, and files dropped from the desktop onto a group.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { errorI18nMessage, i18nMessage, type StatusMessage } from "../../shared/i18n/model/translate";
import { listenCurrentWebviewDragDrop, pickFile, pickSavePath } from "../../platform/bridge";
import { saveFile } from "../../platform/bridge/commands";
import type { AgentModifiedFile as AgentModifiedFileRecord } from "../../platform/bridge/records";
import type { DocumentService, TabService } from "./workbench-services";
import { getEditorDocumentContent, renameEditorDocumentContent, setEditorDocumentContent } from "../documents/model/document-store";
import { droppedFilePaths, editorGroupIdAt, FILE_PATH_DRAG_TYPE, groupSplitDirection, type Box, type Point } from "../documents/model/drop";
import { activeEditorTabId, placeTabInLayout, renameEditorLayoutTabIds } from "../documents/model/editor-layout";
import { canSaveTab, isSaveShortcut, savedTab } from "../documents/model/save";
import { createAgentDiffTab, createWebTab, webTabUrl } from "../documents/model/special-tabs";
import type { EditorTab } from "../documents/model/tabs";

/** The services the editor's file actions take. */
export type EditorFileServices = {
  tabs: Pick<TabService, "current" | "update" | "isPreviewable" | "openFileByPath" | "rememberRecentFile">;
  documents: Pick<DocumentService, "ignoredSignatures" | "drafts">;
};

export type EditorFileActionsOptions = {
  setStatus: (status: StatusMessage) => void;
  /** Shows the editor when the panel mode hides it. */
  revealEditor: () => void;
  /** The settings hook's reaction to a saved file: true when it was the providers or rules file (it sets the status). */
  handleEditorFileSaved: (path: string, text: string) => boolean;
};

export function useEditorFileActions(services: EditorFileServices, options: EditorFileActionsOptions) {
  const opts = useRef(options);
  useEffect(() => {
    opts.current = options;
  });
  const { tabs, documents } = services;
  const { current, update, isPreviewable } = tabs;

  const activeTab = useCallback((): EditorTab | null => {
    const id = activeEditorTabId(current.current.layout);
    return id === null ? null : (current.current.tabs.find((tab) => tab.id === id) ?? null);
  }, [current]);

  const saveActiveTab = useCallback(async () => {
    const tab = activeTab();
    if (!canSaveTab(tab)) return;
    const { setStatus } = opts.current;
    try {
      const path = tab.path || (await pickSavePath(tab.name));
      if (!path) return;
      const text = getEditorDocumentContent(tab);
      const reply = await saveFile({ request: { path, contents: text, encoding: tab.encoding } });
      const saved = savedTab(tab, text, reply);
      renameEditorDocumentContent(tab.id, saved.id);
      setEditorDocumentContent(saved.id, text);
      for (const known of new Set([tab.path, saved.path])) {
        if (!known) continue;
        documents.ignoredSignatures.current.delete(known);
        documents.drafts.remove(known);
      }
      update((previous) => ({
        ...previous,
        tabs: previous.tabs.map((known) => (known.id === tab.id ? saved : known)),
        layout: renameEditorLayoutTabIds(previous.layout, (id) => (id === tab.id ? saved.id : id)),
        saveSignal: previous.saveSignal + 1,
      }));
      tabs.rememberRecentFile(saved.path);
      if (!opts.current.handleEditorFileSaved(saved.path, text)) setStatus(i18nMessage("status.savedFile", { name: saved.name }));
    } catch (error) {
      setStatus(errorI18nMessage(error));
    }
  }, [activeTab, documents, tabs, update]);

  // Ctrl+S is caught before any other handler, so no editor or field takes it.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!isSaveShortcut(event)) return;
      event.preventDefault();
      event.stopPropagation();
      void saveActiveTab();
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [saveActiveTab]);

  const openFileFromDialog = useCallback(async () => {
    try {
      const path = await pickFile();
      if (path) await tabs.openFileByPath(path);
    } catch (error) {
      opts.current.setStatus(errorI18nMessage(error));
    }
  }, [tabs]);

  /** Adds the tab (once) and places it in the active group. */
  const showSpecialTab = useCallback(
    (tab: EditorTab) => {
      update((previous) => ({
        ...previous,
        tabs: previous.tabs.some((known) => known.id === tab.id) ? previous.tabs : [...previous.tabs, tab],
        layout: placeTabInLayout(previous.layout, tab.id, "activeGroup", null, false, isPreviewable),
      }));
    },
    [isPreviewable, update],
  );

  const openWebUrlInTab = useCallback(
    (raw: string) => {
      const href = webTabUrl(raw, typeof location === "undefined" ? null : location.origin);
      if (href === null) {
        opts.current.setStatus(i18nMessage("status.webOpenInvalid"));
        return;
      }
      opts.current.revealEditor();
      showSpecialTab(createWebTab(href));
      opts.current.setStatus(i18nMessage("status.openedWebPage", { url: href }));
    },
    [showSpecialTab],
  );

  const openAgentModifiedFileDiff = useCallback(
    (file: AgentModifiedFileRecord, sessionId: string, messageId: string) => {
      const tab = createAgentDiffTab(file, sessionId, messageId, current.current.workspacePath);
      const known = current.current.tabs.find((candidate) => candidate.id === tab.id);
      opts.current.revealEditor();
      showSpecialTab(known ?? tab);
      opts.current.setStatus(i18nMessage("status.openedFile", { name: (known ?? tab).name }));
    },
    [current, showSpecialTab],
  );

  /** Opens each path in the group, one after another. */
  const openPathsInGroup = useCallback(
    async (paths: readonly string[], groupId: string) => {
      for (const path of paths) await tabs.openFileByPath(path, "activeGroup", groupId);
    },
    [tabs],
  );

  /** A drop on a group from outside its tab bar: a tree path opens in a split, desktop files in the group. */
  const dropOnGroup = useCallback(
    (groupId: string, data: DataTransfer, box: Box, point: Point) => {
      const treePath = data.getData(FILE_PATH_DRAG_TYPE);
      if (treePath) {
        const direction = groupSplitDirection(box, point);
        void tabs.openFileByPath(treePath, direction === "right" ? "splitRight" : "splitDown", groupId);
        return;
      }
      let paths = droppedFilePaths(data.getData("text/uri-list"), data.getData("text/plain"));
      if (paths.length === 0) {
        paths = [...data.files]
          .map((file) => (file as File & { path?: unknown }).path)
          .filter((path): path is string => typeof path === "string" && path.startsWith("/"));
      }
      if (paths.length === 0) {
        opts.current.setStatus(i18nMessage("status.dropFilePathUnavailable"));
        return;
      }
      void openPathsInGroup(paths, groupId);
    },
    [openPathsInGroup, tabs],
  );

  // Desktop drops reported by the host, in logical pixels: the group under
  // the position takes the files; drops outside a group are ignored.
  useEffect(() => {
    const unlisten = listenCurrentWebviewDragDrop((payload) => {
      if (payload.type !== "drop" || !payload.paths?.length || !payload.position) return;
      const groupId = editorGroupIdAt((x, y) => document.elementsFromPoint(x, y), payload.position);
      if (groupId !== null) void openPathsInGroup(payload.paths, groupId);
    });
    return () => unlisten?.();
  }, [openPathsInGroup]);

  return useMemo(
    () => ({ saveActiveTab, openFileFromDialog, openWebUrlInTab, openAgentModifiedFileDiff, dropOnGroup, activeTab }),
    [activeTab, dropOnGroup, openAgentModifiedFileDiff, openFileFromDialog, openWebUrlInTab, saveActiveTab],
  );
}

export type EditorFileActions = ReturnType<typeof useEditorFileActions>;

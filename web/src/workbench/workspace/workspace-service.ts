// The workspace: choosing, restoring and switching it, its memory, the tree's
// folder listings, the watcher, entries renamed, moved or deleted, and what
// the agent's runs need from the workbench.
import { type RefObject, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorI18nMessage, i18nMessage, type StatusMessage } from "../../shared/i18n/model/translate";
import {
  listenWorkspaceFilesChangedEvents,
  pickDirectory,
  startWorkspaceWatcher,
  stopWorkspaceWatcher,
  type WorkspaceFilesChangedPayload,
} from "../../platform/bridge";
import { listDir, revealPathInFileExplorer, startupWorkspacePath } from "../../platform/bridge/commands";
import type { FileTreeEntry } from "../../platform/bridge/records";
import { baseName, isPathInside, parentPath, pathsEqual, splitPathComponents } from "../../shared/model/paths";
import type { AgentWorkbenchSeams } from "../documents/checkpoint-workbench";
import {
  clearEditorDocumentStore,
  removeEditorDocumentContent,
  renameEditorDocumentContent,
  resetEditorDocumentStoreFromTabs,
} from "../documents/model/document-store";
import { createInitialEditorLayout, removeTabsFromLayout } from "../documents/model/editor-layout";
import { isPathBackedTab, type EditorTab } from "../documents/model/tabs";
import { createTreeNodes, findTreeNode, updateTreeNode, type TreeNode } from "./model/tree";
import type { DocumentService } from "./document-service";
import {
  createWorkspaceMemorySnapshot,
  pushRecent,
  readRecentWorkspaces,
  readWorkspaceMemory,
  RECENT_WORKSPACES_LIMIT,
  removeRecentUnder,
  startupRestoreTarget,
  workspaceMemoryEntry,
  writeRecentFiles,
  writeRecentWorkspaces,
  writeWorkspaceMemory,
  type WorkspaceMemory,
} from "./model/memory";
import { applyPathChange } from "./model/path-change";
import { restoreWorkspaceEditor, type RestoredEditor } from "./model/restore";
import type { TabService } from "./tab-service";
import { useLatest, type WorkbenchServicesOptions, type WorkbenchStore, type WorkspaceState } from "./workbench-store";
import { workspaceWatcherRefreshPaths } from "./model/watcher";

/** The open workspace and its tree. */
export type WorkspaceService = {
  /** The workbench state as last rendered. */
  state: WorkspaceState;
  /** The latest state, for handlers between renders. */
  current: RefObject<WorkspaceState>;
  /** Lists a folder; a failure is reported and gives no entries. */
  loadDirectory: (path: string, options?: { silent?: boolean }) => Promise<FileTreeEntry[]>;
  /** Lists a folder again into the tree (the root or a node, expanded unless `preserveExpanded`). */
  refreshDirectory: (path: string, options?: { preserveExpanded?: boolean; silent?: boolean }) => Promise<void>;
  refreshWorkspace: () => Promise<void>;
  toggleDirectory: (path: string) => Promise<void>;
  selectTreeNode: (path: string | null) => void;
  setRootExpanded: (expanded: boolean) => void;
  /** Selects a path and expands the folders down to it. */
  revealPathInTree: (path: string) => Promise<void>;
  /** Asks for a folder and opens it; failures reach the status line. */
  openWorkspace: () => Promise<void>;
  /** Opens a folder in place of the current workspace; a failure is thrown. */
  openWorkspacePath: (path: string) => Promise<void>;
  openRecentWorkspace: (path: string) => void;
  /** For the remote agent client: whether the workspace opened. */
  openRemoteWorkspacePath: (path: string) => Promise<boolean>;
  closeWorkspace: () => void;
  /** Writes the workspace's memory (open files, layout, selection) now. */
  persistCurrentWorkspaceMemory: () => WorkspaceMemory;
  /** Closes every tab under a path (a deleted file or folder) and forgets its drafts and recents. */
  forgetPathsUnder: (path: string) => void;
  /** A renamed or moved entry rewrites drafts, tabs, layout, selection and recents. */
  applyEntryPathChange: (from: string, entry: FileTreeEntry) => void;
  /** Lists again the folders in the tree that hold paths the agent changed. */
  refreshAgentWorkspaceFileChanges: (paths: string[]) => Promise<void>;
  revealInFileExplorer: (path: string) => Promise<void>;
  /** What the agent's runs need from the workbench. */
  agentWorkbench: Partial<AgentWorkbenchSeams>;
};

let watcherGeneration = 0;

function openPathsOf(tabs: readonly EditorTab[]): string[] {
  return [...new Set(tabs.filter(isPathBackedTab).map((tab) => tab.path))];
}

export function useWorkspaceService(
  store: WorkbenchStore,
  documents: Pick<DocumentService, "drafts" | "ignoredSignatures" | "checkExternalFileChanges" | "updateTabsAfterFileChange">,
  tabs: Pick<TabService, "openFileByPath">,
  options: Pick<WorkbenchServicesOptions, "setStatus" | "switchFeedback" | "resetSearch" | "resetNavigation">,
): WorkspaceService {
  const { state, current: stateRef, update } = store;
  const { drafts, ignoredSignatures: ignoredSignaturesRef, checkExternalFileChanges, updateTabsAfterFileChange } = documents;
  const { openFileByPath } = tabs;
  const optionsRef = useLatest(options);
  const [memoryRestored, setMemoryRestored] = useState(false);
  const restoredRef = useRef(false);
  const savingPaused = useRef(false);

  const setStatus = useCallback((status: StatusMessage) => optionsRef.current.setStatus(status), [optionsRef]);

  const rememberRecentWorkspace = useCallback(
    (path: string): string[] => {
      const recentWorkspaces = pushRecent(stateRef.current.recentWorkspaces, path, RECENT_WORKSPACES_LIMIT, pathsEqual);
      writeRecentWorkspaces(recentWorkspaces);
      return recentWorkspaces;
    },
    [stateRef],
  );

  // Folder listings. A failed listing is reported and leaves the tree as it was.
  const listEntries = useCallback(
    async (path: string, silent: boolean): Promise<FileTreeEntry[] | null> => {
      try {
        const entries = await listDir({ path });
        if (!silent) setStatus(i18nMessage("status.loadedEntries", { count: entries.length }));
        return entries;
      } catch (error) {
        setStatus(errorI18nMessage(error));
        return null;
      }
    },
    [setStatus],
  );

  const loadDirectory = useCallback(
    async (path: string, options: { silent?: boolean } = {}) => (await listEntries(path, options.silent ?? false)) ?? [],
    [listEntries],
  );

  const refreshDirectory = useCallback(
    async (path: string, options: { preserveExpanded?: boolean; silent?: boolean } = {}) => {
      const entries = await listEntries(path, options.silent ?? false);
      if (!entries) return;
      update((previous) => {
        if (previous.workspacePath === null) return previous;
        if (pathsEqual(path, previous.workspacePath)) return { ...previous, tree: createTreeNodes(entries, previous.tree) };
        return {
          ...previous,
          tree: updateTreeNode(previous.tree, path, (node) => ({
            ...node,
            children: createTreeNodes(entries, node.children),
            loaded: true,
            loading: false,
            expanded: options.preserveExpanded ? node.expanded : true,
          })),
        };
      });
    },
    [listEntries, update],
  );

  const refreshWorkspace = useCallback(async () => {
    const root = stateRef.current.workspacePath;
    if (root === null) return;
    update((previous) => ({ ...previous, treeLoading: true }));
    const entries = await listEntries(root, false);
    update((previous) => ({
      ...previous,
      treeLoading: false,
      ...(entries && pathsEqual(previous.workspacePath, root)
        ? { tree: createTreeNodes(entries, previous.tree), selectedPath: null }
        : {}),
    }));
  }, [stateRef, listEntries, update]);

  const setNode = useCallback(
    (path: string, change: Partial<TreeNode>) =>
      update((previous) => ({ ...previous, tree: updateTreeNode(previous.tree, path, (node) => ({ ...node, ...change })) })),
    [update],
  );

  const toggleDirectory = useCallback(
    async (path: string) => {
      const node = findTreeNode(stateRef.current.tree, path);
      if (!node || node.entry.kind !== "directory") return;
      if (node.expanded) return setNode(path, { expanded: false });
      if (node.loaded) return setNode(path, { expanded: true });
      setNode(path, { expanded: true, loading: true });
      const entries = await listEntries(path, false);
      if (!entries) return setNode(path, { expanded: false, loading: false });
      update((previous) => ({
        ...previous,
        tree: updateTreeNode(previous.tree, path, (known) => ({
          ...known,
          children: createTreeNodes(entries, known.children),
          loaded: true,
          loading: false,
        })),
      }));
    },
    [stateRef, listEntries, setNode, update],
  );

  const selectTreeNode = useCallback(
    (path: string | null) => {
      update((previous) => ({
        ...previous,
        selectedPath: path,
        rootExpanded:
          previous.rootExpanded ||
          (path !== null && previous.workspacePath !== null && !pathsEqual(path, previous.workspacePath) && isPathInside(path, previous.workspacePath)),
      }));
    },
    [update],
  );

  const setRootExpanded = useCallback((expanded: boolean) => update((previous) => ({ ...previous, rootExpanded: expanded })), [update]);

  const revealPathInTree = useCallback(
    async (path: string) => {
      selectTreeNode(path);
      const root = stateRef.current.workspacePath;
      if (root === null || !isPathInside(path, root)) return;
      const depth = splitPathComponents(root).length;
      const parts = splitPathComponents(path);
      for (let index = depth + 1; index < parts.length; index += 1) {
        const folder = `/${parts.slice(0, index).join("/")}`;
        const node = findTreeNode(stateRef.current.tree, folder);
        if (!node || node.entry.kind !== "directory") return;
        if (node.loaded) setNode(folder, { expanded: true });
        else await refreshDirectory(folder, { silent: true });
      }
    },
    [stateRef, refreshDirectory, selectTreeNode, setNode],
  );

  const persistCurrentWorkspaceMemory = useCallback((): WorkspaceMemory => {
    const snapshot = stateRef.current;
    const memory = createWorkspaceMemorySnapshot(
      readWorkspaceMemory(),
      {
        workspacePath: snapshot.workspacePath,
        selectedPath: snapshot.selectedPath,
        openPaths: openPathsOf(snapshot.tabs),
        editorLayout: snapshot.layout,
      },
      Date.now(),
    );
    writeWorkspaceMemory(memory);
    return memory;
  }, [stateRef]);

  /** Puts a listed and restored workspace in place of the current one. */
  const installWorkspace = useCallback(
    (path: string, entries: FileTreeEntry[], restored: RestoredEditor) => {
      resetEditorDocumentStoreFromTabs(restored.tabs);
      ignoredSignaturesRef.current.clear();
      const recentWorkspaces = rememberRecentWorkspace(path);
      update((previous) => ({
        ...previous,
        workspacePath: path,
        tree: createTreeNodes(entries),
        rootExpanded: true,
        treeLoading: false,
        selectedPath: restored.selectedPath,
        tabs: restored.tabs,
        layout: restored.layout,
        targetLocation: null,
        recentWorkspaces,
      }));
      optionsRef.current.resetSearch(false);
      optionsRef.current.resetNavigation?.();
    },
    [ignoredSignaturesRef, optionsRef, rememberRecentWorkspace, update],
  );

  const loadWorkspace = useCallback(
    async (path: string): Promise<{ entries: FileTreeEntry[]; restored: RestoredEditor }> => {
      const entries = await listDir({ path });
      const restored = await restoreWorkspaceEditor(path, workspaceMemoryEntry(readWorkspaceMemory(), path), drafts.read());
      return { entries, restored };
    },
    [drafts],
  );

  const openWorkspacePath = useCallback(
    async (path: string) => {
      const feedback = optionsRef.current.switchFeedback;
      feedback.beginWorkspaceSwitch(path);
      if (restoredRef.current) persistCurrentWorkspaceMemory();
      drafts.flush();
      savingPaused.current = true;
      try {
        const { entries, restored } = await loadWorkspace(path);
        installWorkspace(path, entries, restored);
        feedback.markWorkspaceSwitchEditorReady(path);
      } catch (error) {
        feedback.cancelWorkspaceSwitch(path);
        throw error;
      } finally {
        savingPaused.current = false;
      }
    },
    [drafts, installWorkspace, loadWorkspace, optionsRef, persistCurrentWorkspaceMemory],
  );

  const openWorkspace = useCallback(async () => {
    try {
      const path = await pickDirectory();
      if (path) await openWorkspacePath(path);
    } catch (error) {
      setStatus(errorI18nMessage(error));
    }
  }, [openWorkspacePath, setStatus]);

  const openRecentWorkspace = useCallback(
    (path: string) => void openWorkspacePath(path).catch((error: unknown) => setStatus(errorI18nMessage(error))),
    [openWorkspacePath, setStatus],
  );

  const openRemoteWorkspacePath = useCallback(
    async (path: string): Promise<boolean> => {
      try {
        await openWorkspacePath(path);
        return true;
      } catch (error) {
        setStatus(errorI18nMessage(error));
        return false;
      }
    },
    [openWorkspacePath, setStatus],
  );

  const closeWorkspace = useCallback(() => {
    if (restoredRef.current) persistCurrentWorkspaceMemory();
    drafts.flush();
    clearEditorDocumentStore();
    ignoredSignaturesRef.current.clear();
    update((previous) => ({
      ...previous,
      workspacePath: null,
      tree: [],
      selectedPath: null,
      tabs: [],
      layout: createInitialEditorLayout(),
      targetLocation: null,
    }));
    optionsRef.current.resetSearch(true);
    optionsRef.current.resetNavigation?.();
    setStatus(i18nMessage("status.workspaceClosed"));
  }, [drafts, ignoredSignaturesRef, optionsRef, persistCurrentWorkspaceMemory, setStatus, update]);

  // Start-up: the folder the program was started on, else the remembered one.
  // Saving the memory starts afterwards whatever happened.
  useEffect(() => {
    let live = true;
    void (async () => {
      const startup = await startupWorkspacePath().catch(() => null);
      const target = startupRestoreTarget(startup, readWorkspaceMemory(), readRecentWorkspaces());
      if (target === null || !live) return;
      try {
        const { entries, restored } = await loadWorkspace(target);
        if (!live) return;
        installWorkspace(target, entries, restored);
        setStatus(i18nMessage("status.restoredWorkspaceMemory", { count: restored.tabs.length }));
      } catch (error) {
        if (live) setStatus(errorI18nMessage(error));
      }
    })().finally(() => {
      if (!live) return;
      restoredRef.current = true;
      setMemoryRestored(true);
    });
    return () => {
      live = false;
    };
  }, [installWorkspace, loadWorkspace, setStatus]);

  // A snapshot on every change of layout, open files, selection or workspace.
  const openPathsKey = openPathsOf(state.tabs).join("\n");
  useEffect(() => {
    if (!memoryRestored || savingPaused.current) return;
    persistCurrentWorkspaceMemory();
  }, [memoryRestored, state.layout, openPathsKey, state.selectedPath, state.workspacePath, persistCurrentWorkspaceMemory]);

  useEffect(() => {
    const onLeave = () => {
      drafts.flush();
      if (restoredRef.current && !savingPaused.current) persistCurrentWorkspaceMemory();
    };
    window.addEventListener("beforeunload", onLeave);
    window.addEventListener("pagehide", onLeave);
    return () => {
      window.removeEventListener("beforeunload", onLeave);
      window.removeEventListener("pagehide", onLeave);
      drafts.flush();
    };
  }, [drafts, persistCurrentWorkspaceMemory]);

  const forgetPathsUnder = useCallback(
    (path: string) => {
      const closing = stateRef.current.tabs.filter((tab) => isPathBackedTab(tab) && isPathInside(tab.path, path));
      for (const tab of closing) removeEditorDocumentContent(tab.id);
      drafts.removeUnder(path);
      const recentFiles = removeRecentUnder(stateRef.current.recentFiles, path);
      const recentWorkspaces = removeRecentUnder(stateRef.current.recentWorkspaces, path);
      writeRecentFiles(recentFiles);
      writeRecentWorkspaces(recentWorkspaces);
      const ids = new Set(closing.map((tab) => tab.id));
      update((previous) => ({
        ...previous,
        tabs: previous.tabs.filter((tab) => !ids.has(tab.id)),
        layout: removeTabsFromLayout(previous.layout, ids),
        recentFiles,
        recentWorkspaces,
      }));
    },
    [stateRef, drafts, update],
  );

  const applyEntryPathChange = useCallback(
    (from: string, entry: FileTreeEntry) => {
      drafts.moveUnder(from, entry.path);
      const previous = stateRef.current;
      const result = applyPathChange(previous, from, entry);
      for (const [oldId, newId] of result.renamedTabIds) renameEditorDocumentContent(oldId, newId);
      writeRecentFiles(result.recentFiles);
      writeRecentWorkspaces(result.recentWorkspaces);
      update((latest) => ({
        ...latest,
        tabs: result.tabs,
        layout: result.layout,
        selectedPath: result.selectedPath,
        recentFiles: result.recentFiles,
        recentWorkspaces: result.recentWorkspaces,
      }));
    },
    [stateRef, drafts, update],
  );

  // The watcher runs exactly while a workspace is open; its events are handled one after another.
  useEffect(() => {
    const root = state.workspacePath;
    if (root === null) return;
    let live = true;
    let queue = Promise.resolve();
    const generation = ++watcherGeneration;
    const onEvent = (event: WorkspaceFilesChangedPayload) => {
      queue = queue.then(async () => {
        if (!live) return;
        await checkExternalFileChanges();
        for (const path of workspaceWatcherRefreshPaths(event, root, stateRef.current.tree)) {
          if (!live) return;
          await refreshDirectory(path, { preserveExpanded: true, silent: true });
        }
      });
    };
    const unlisten = listenWorkspaceFilesChangedEvents(onEvent);
    startWorkspaceWatcher(root).then(
      () => {
        // A start answered after this workspace was left stops it again,
        // unless a newer workspace has started its own watcher since.
        if (!live && generation === watcherGeneration) void stopWorkspaceWatcher().catch(() => false);
      },
      () => undefined,
    );
    return () => {
      live = false;
      unlisten?.();
      void stopWorkspaceWatcher().catch(() => false);
    };
  }, [state.workspacePath, checkExternalFileChanges, stateRef, refreshDirectory]);

  const refreshAgentWorkspaceFileChanges = useCallback(
    async (paths: string[]) => {
      const root = stateRef.current.workspacePath;
      if (root === null) return;
      const folders: string[] = [];
      for (const path of paths) {
        if (!isPathInside(path, root) || pathsEqual(path, root)) continue;
        const parts = splitPathComponents(parentPath(path) ?? root);
        for (let index = splitPathComponents(root).length; index <= parts.length; index += 1) {
          const folder = index === 0 ? "/" : `/${parts.slice(0, index).join("/")}`;
          if (!folders.some((known) => pathsEqual(known, folder))) folders.push(folder);
        }
      }
      folders.sort((a, b) => splitPathComponents(a).length - splitPathComponents(b).length);
      let count = 0;
      for (const folder of folders) {
        if (!pathsEqual(folder, root) && !findTreeNode(stateRef.current.tree, folder)) continue;
        const entries = await listEntries(folder, true).catch(() => null);
        if (!entries) continue;
        count += entries.length;
        update((previous) =>
          pathsEqual(folder, root)
            ? { ...previous, tree: createTreeNodes(entries, previous.tree), rootExpanded: true }
            : {
                ...previous,
                tree: updateTreeNode(previous.tree, folder, (node) => ({
                  ...node,
                  children: createTreeNodes(entries, node.children),
                  loaded: true,
                  expanded: true,
                  loading: false,
                })),
              },
        );
      }
      if (folders.length > 0) setStatus(i18nMessage("status.loadedEntries", { count }));
    },
    [stateRef, listEntries, setStatus, update],
  );

  const agentWorkbench = useMemo<Partial<AgentWorkbenchSeams>>(
    () => ({
      refreshAgentWorkspaceFileChanges,
      hasDirtyTab: (path: string) =>
        stateRef.current.tabs.some((tab) => isPathBackedTab(tab) && tab.dirty && pathsEqual(tab.path, path)),
      updateTabsAfterFileChange,
      openAgentCreatedFile: (path: string) => {
        const parent = parentPath(path);
        void (async () => {
          if (parent !== null) await refreshDirectory(parent, { silent: true, preserveExpanded: true });
          await openFileByPath(path);
        })();
      },
    }),
    [stateRef, openFileByPath, refreshAgentWorkspaceFileChanges, refreshDirectory, updateTabsAfterFileChange],
  );

  const revealInFileExplorer = useCallback(
    async (path: string) => {
      try {
        await revealPathInFileExplorer({ path });
        setStatus(i18nMessage("status.revealedInFileExplorer", { name: baseName(path) }));
      } catch (error) {
        setStatus(errorI18nMessage(error));
      }
    },
    [setStatus],
  );

  return {
    state,
    current: stateRef,
    loadDirectory,
    refreshDirectory,
    refreshWorkspace,
    toggleDirectory,
    selectTreeNode,
    setRootExpanded,
    revealPathInTree,
    openWorkspace,
    openWorkspacePath,
    openRecentWorkspace,
    openRemoteWorkspacePath,
    closeWorkspace,
    persistCurrentWorkspaceMemory,
    forgetPathsUnder,
    applyEntryPathChange,
    refreshAgentWorkspaceFileChanges,
    revealInFileExplorer,
    agentWorkbench,
  };
}

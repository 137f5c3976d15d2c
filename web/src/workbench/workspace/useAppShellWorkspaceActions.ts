// The workbench's workspace: choosing, restoring and switching it, its
// memory, the tree's folder listings, opening files into the editor state,
// drafts, the watcher, the external-change check and the agent's file seams.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { errorI18nMessage, i18nMessage, type StatusMessage } from "../../shared/i18n/model/translate";
import {
  listenWorkspaceFilesChangedEvents,
  pickDirectory,
  startWorkspaceWatcher,
  stopWorkspaceWatcher,
  type WorkspaceFilesChangedPayload,
} from "../../platform/bridge";
import { listDir, openFile, revealPathInFileExplorer, startupWorkspacePath } from "../../platform/bridge/commands";
import type { FileTreeEntry } from "../../platform/bridge/records";
import { baseName, isPathInside, parentPath, pathsEqual, splitPathComponents } from "../../shared/model/paths";
import type { AgentFileTabUpdate, AgentWorkbenchSeams } from "../documents/checkpoint-workbench";
import {
  clearEditorDocumentStore,
  removeEditorDocumentContent,
  renameEditorDocumentContent,
  resetEditorDocumentStoreFromTabs,
  setEditorDocumentContent,
} from "../documents/model/document-store";
import { createDraftWriter, newerDraft } from "../documents/model/drafts";
import {
  createInitialEditorLayout,
  placeTabInLayout,
  removeTabsFromLayout,
  type EditorLayoutState,
  type EditorSplitTarget,
} from "../documents/model/editor-layout";
import {
  decideExternalChange,
  EXTERNAL_CHANGE_CHECK_INTERVAL_MS,
  externalFileSignature,
  needsExternalChangeCheck,
  reloadedFromDisk,
  replacedFromAgent,
  withDiskMetadata,
} from "../documents/model/external-changes";
import { isPathBackedTab, isPreviewableMarkdownTab, isTextualTab, languageFieldsFor, readPathBackedEditorTab, type EditorTab } from "../documents/model/tabs";
import { setActiveLanguageManifests, type LanguageContributingManifest } from "../documents/model/languages";
import { createTreeNodes, findTreeNode, updateTreeNode, type TreeNode } from "./model/tree";
import {
  createWorkspaceMemorySnapshot,
  pushRecent,
  readRecentFiles,
  readRecentWorkspaces,
  readWorkspaceMemory,
  RECENT_FILES_LIMIT,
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
import { workspaceWatcherRefreshPaths } from "./model/watcher";
import { confirmAction } from "../../shared/confirm";

/** Where an editor should go once engines exist: set by search results, consumed by panes. */
export type TargetLocation = { path: string; line: number; column: number; counter: number; query: string };

export type WorkspaceState = {
  workspacePath: string | null;
  tree: TreeNode[];
  rootExpanded: boolean;
  treeLoading: boolean;
  selectedPath: string | null;
  tabs: EditorTab[];
  layout: EditorLayoutState;
  recentFiles: string[];
  recentWorkspaces: string[];
  targetLocation: TargetLocation | null;
  /** Raised when tabs were replaced from disk, so editors resynchronise. */
  saveSignal: number;
};

export type WorkspaceActionsOptions = {
  setStatus: (status: StatusMessage) => void;
  /** The workspace switch feedback of the shell. */
  switchFeedback: {
    beginWorkspaceSwitch: (path: string) => void;
    markWorkspaceSwitchEditorReady: (path: string) => void;
    cancelWorkspaceSwitch: (path: string) => void;
  };
  /** Shows the editor when the panel mode hides it. */
  revealEditor: () => void;
  /** Clears the search (query and results); `cancel` also drops a running one. */
  resetSearch: (cancel: boolean) => void;
  /** A file was opened or placed: its remembered location goes into the navigation history. */
  recordNavigation?: (path: string) => void;
  /** A workspace was opened or closed: the navigation history starts again. */
  resetNavigation?: () => void;
};

export type OpenFileOptions = { previewMarkdown?: boolean; recordNavigation?: boolean };

let watcherGeneration = 0;

function initialState(): WorkspaceState {
  return {
    workspacePath: null,
    tree: [],
    rootExpanded: true,
    treeLoading: false,
    selectedPath: null,
    tabs: [],
    layout: createInitialEditorLayout(),
    recentFiles: readRecentFiles(),
    recentWorkspaces: readRecentWorkspaces(),
    targetLocation: null,
    saveSignal: 0,
  };
}

function openPathsOf(tabs: readonly EditorTab[]): string[] {
  return [...new Set(tabs.filter(isPathBackedTab).map((tab) => tab.path))];
}

export function useAppShellWorkspaceActions(options: WorkspaceActionsOptions) {
  const { t } = useI18n();
  const [state, setState] = useState<WorkspaceState>(initialState);
  const current = useRef(state);
  const opts = useRef(options);
  const translate = useRef(t);
  useLayoutEffect(() => {
    opts.current = options;
    translate.current = t;
  });
  const [memoryRestored, setMemoryRestored] = useState(false);
  const restoredRef = useRef(false);
  const savingPaused = useRef(false);
  const ignoredSignatures = useRef(new Map<string, string>());
  const checking = useRef(false);
  const locationCounter = useRef(0);

  const setStatus = useCallback((status: StatusMessage) => opts.current.setStatus(status), []);

  /** Changes the state at once, so that async steps read what the last one wrote. */
  const update = useCallback((change: (previous: WorkspaceState) => WorkspaceState) => {
    const next = change(current.current);
    if (next === current.current) return;
    current.current = next;
    setState(next);
  }, []);

  const [drafts] = useState(() => createDraftWriter());
  useEffect(() => {
    drafts.setNotStoredListener((path) => setStatus(i18nMessage("status.draftNotStored", { name: baseName(path) })));
  }, [drafts, setStatus]);

  const rememberRecentFile = useCallback(
    (path: string) => {
      const recentFiles = pushRecent(current.current.recentFiles, path, RECENT_FILES_LIMIT);
      writeRecentFiles(recentFiles);
      update((previous) => ({ ...previous, recentFiles }));
    },
    [update],
  );

  const rememberRecentWorkspace = useCallback((path: string): string[] => {
    const recentWorkspaces = pushRecent(current.current.recentWorkspaces, path, RECENT_WORKSPACES_LIMIT, pathsEqual);
    writeRecentWorkspaces(recentWorkspaces);
    return recentWorkspaces;
  }, []);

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
    const root = current.current.workspacePath;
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
  }, [listEntries, update]);

  const setNode = useCallback(
    (path: string, change: Partial<TreeNode>) =>
      update((previous) => ({ ...previous, tree: updateTreeNode(previous.tree, path, (node) => ({ ...node, ...change })) })),
    [update],
  );

  const toggleDirectory = useCallback(
    async (path: string) => {
      const node = findTreeNode(current.current.tree, path);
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
    [listEntries, setNode, update],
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
      const root = current.current.workspacePath;
      if (root === null || !isPathInside(path, root)) return;
      const depth = splitPathComponents(root).length;
      const parts = splitPathComponents(path);
      for (let index = depth + 1; index < parts.length; index += 1) {
        const folder = `/${parts.slice(0, index).join("/")}`;
        const node = findTreeNode(current.current.tree, folder);
        if (!node || node.entry.kind !== "directory") return;
        if (node.loaded) setNode(folder, { expanded: true });
        else await refreshDirectory(folder, { silent: true });
      }
    },
    [refreshDirectory, selectTreeNode, setNode],
  );

  const persistCurrentWorkspaceMemory = useCallback((): WorkspaceMemory => {
    const snapshot = current.current;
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
  }, []);

  /** Puts a listed and restored workspace in place of the current one. */
  const installWorkspace = useCallback(
    (path: string, entries: FileTreeEntry[], restored: RestoredEditor) => {
      resetEditorDocumentStoreFromTabs(restored.tabs);
      ignoredSignatures.current.clear();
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
      opts.current.resetSearch(false);
      opts.current.resetNavigation?.();
    },
    [rememberRecentWorkspace, update],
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
      const feedback = opts.current.switchFeedback;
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
    [drafts, installWorkspace, loadWorkspace, persistCurrentWorkspaceMemory],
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

  /** For the remote agent client: whether the workspace opened. */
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
    ignoredSignatures.current.clear();
    update((previous) => ({
      ...previous,
      workspacePath: null,
      tree: [],
      selectedPath: null,
      tabs: [],
      layout: createInitialEditorLayout(),
      targetLocation: null,
    }));
    opts.current.resetSearch(true);
    opts.current.resetNavigation?.();
    setStatus(i18nMessage("status.workspaceClosed"));
  }, [drafts, persistCurrentWorkspaceMemory, setStatus, update]);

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

  // Opening files into the editor state: placed in the active or given
  // group, or in a split beside it; Markdown tabs open as previews there.
  const isPreviewable = useCallback((tabId: string) => {
    const tab = current.current.tabs.find((known) => known.id === tabId);
    return tab !== undefined && isPreviewableMarkdownTab(tab);
  }, []);

  const placeTab = useCallback(
    (tab: EditorTab, target: EditorSplitTarget, groupId: string | null, options: OpenFileOptions) => {
      const preview = (options.previewMarkdown ?? true) && target === "activeGroup" && isPreviewableMarkdownTab(tab);
      update((previous) => {
        const tabs = previous.tabs.some((known) => known.id === tab.id) ? previous.tabs : [...previous.tabs, tab];
        const previewable = (id: string) => {
          const known = tabs.find((candidate) => candidate.id === id);
          return known !== undefined && isPreviewableMarkdownTab(known);
        };
        return {
          ...previous,
          tabs,
          layout: placeTabInLayout(previous.layout, tab.id, target, groupId, preview, previewable),
          selectedPath: tab.path,
        };
      });
      if (options.recordNavigation ?? true) opts.current.recordNavigation?.(tab.path);
      rememberRecentFile(tab.path);
    },
    [rememberRecentFile, update],
  );

  const openFileByPath = useCallback(
    async (path: string, target: EditorSplitTarget = "activeGroup", groupId: string | null = null, options: OpenFileOptions = {}) => {
      opts.current.revealEditor();
      const open = current.current.tabs.find((tab) => isPathBackedTab(tab) && pathsEqual(tab.path, path));
      if (open) return placeTab(open, target, groupId, options);
      try {
        let tab = await readPathBackedEditorTab(path);
        if (isTextualTab(tab) && !tab.largeFile) {
          const draft = newerDraft(drafts.read(), tab.path, tab.modifiedMs, tab.savedContent);
          if (draft && (await confirmAction(translate.current("confirm.restoreDraft", { name: tab.name })))) {
            tab = { ...tab, content: draft.content, dirty: true, contentVersion: tab.contentVersion + 1 };
          }
        }
        setEditorDocumentContent(tab.id, tab.content);
        placeTab(tab, target, groupId, options);
        setStatus(i18nMessage("status.openedFile", { name: tab.name }));
      } catch (error) {
        setStatus(errorI18nMessage(error));
      }
    },
    [drafts, placeTab, setStatus],
  );

  /** A tab's new text from an editor: stored, marked dirty or clean, and queued as a draft. */
  const updateTabContent = useCallback(
    (tabId: string, content: string) => {
      setEditorDocumentContent(tabId, content);
      const tab = current.current.tabs.find((known) => known.id === tabId);
      if (!tab) return;
      const dirty = content !== tab.savedContent;
      update((previous) => ({
        ...previous,
        tabs: previous.tabs.map((known) => (known.id === tabId ? { ...known, content, dirty } : known)),
      }));
      if (isTextualTab(tab) && !tab.largeFile) drafts.queue(tab.path, dirty ? content : null, tab.encoding);
    },
    [drafts, update],
  );

  /** Replaces fields of one tab (a large file's next chunk). */
  const updateTab = useCallback(
    (tabId: string, change: Partial<EditorTab>) => {
      if (typeof change.content === "string") setEditorDocumentContent(tabId, change.content);
      update((previous) => ({ ...previous, tabs: previous.tabs.map((tab) => (tab.id === tabId ? { ...tab, ...change } : tab)) }));
    },
    [update],
  );

  // Plugin manifests contribute languages; a new list derives every open text tab's language again.
  const [extensionManifests, setExtensionManifestsState] = useState<readonly LanguageContributingManifest[]>([]);
  const setExtensionManifests = useCallback(
    (manifests: readonly LanguageContributingManifest[]) => {
      setActiveLanguageManifests(manifests);
      setExtensionManifestsState(manifests);
      update((previous) => ({
        ...previous,
        tabs: previous.tabs.map((tab) =>
          (tab.kind === undefined || tab.kind === "file") ? { ...tab, ...languageFieldsFor(tab.path, tab.content) } : tab,
        ),
      }));
    },
    [update],
  );

  const setTargetLocation = useCallback(
    (location: Omit<TargetLocation, "counter">) => {
      locationCounter.current += 1;
      update((previous) => ({ ...previous, targetLocation: { ...location, counter: locationCounter.current } }));
    },
    [update],
  );

  /** Closes every tab under a path (a deleted file or folder) and forgets its drafts and recents. */
  const forgetPathsUnder = useCallback(
    (path: string) => {
      const closing = current.current.tabs.filter((tab) => isPathBackedTab(tab) && isPathInside(tab.path, path));
      for (const tab of closing) removeEditorDocumentContent(tab.id);
      drafts.removeUnder(path);
      const recentFiles = removeRecentUnder(current.current.recentFiles, path);
      const recentWorkspaces = removeRecentUnder(current.current.recentWorkspaces, path);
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
    [drafts, update],
  );

  /** A renamed or moved entry rewrites drafts, tabs, layout, selection and recents. */
  const applyEntryPathChange = useCallback(
    (from: string, entry: FileTreeEntry) => {
      drafts.moveUnder(from, entry.path);
      const previous = current.current;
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
    [drafts, update],
  );

  // The external-change check: one at a time, asking once for all changed files.
  const checkExternalFileChanges = useCallback(async () => {
    if (checking.current) return;
    checking.current = true;
    try {
      const candidates: { tab: EditorTab; disk: Awaited<ReturnType<typeof openFile>> }[] = [];
      for (const tab of current.current.tabs.filter(needsExternalChangeCheck)) {
        let disk;
        try {
          disk = await openFile({ path: tab.path });
        } catch {
          continue;
        }
        const decision = decideExternalChange(tab, disk, ignoredSignatures.current.get(tab.path));
        if (decision === "metadata") {
          const read = disk;
          update((previous) => ({
            ...previous,
            tabs: previous.tabs.map((known) => (known.id === tab.id ? withDiskMetadata(known, read) : known)),
          }));
        } else if (decision === "candidate") {
          candidates.push({ tab, disk });
        }
      }
      if (candidates.length === 0) return;
      const t = translate.current;
      const question =
        candidates.length === 1
          ? t("confirm.reloadExternalFile", { name: candidates[0].tab.name })
          : t("confirm.reloadExternalFiles", { count: candidates.length });
      if (!(await confirmAction(question))) {
        for (const { tab, disk } of candidates) ignoredSignatures.current.set(tab.path, externalFileSignature(disk));
        return;
      }
      const reloaded = new Map(candidates.map(({ tab, disk }) => [tab.id, reloadedFromDisk(tab, disk)]));
      for (const tab of reloaded.values()) {
        setEditorDocumentContent(tab.id, tab.content);
        ignoredSignatures.current.delete(tab.path);
        drafts.remove(tab.path);
      }
      update((previous) => ({
        ...previous,
        tabs: previous.tabs.map((tab) => reloaded.get(tab.id) ?? tab),
        saveSignal: previous.saveSignal + 1,
      }));
      setStatus(
        candidates.length === 1
          ? i18nMessage("status.reloadedExternalFile", { name: candidates[0].tab.name })
          : i18nMessage("status.reloadedExternalFiles", { count: candidates.length }),
      );
    } finally {
      checking.current = false;
    }
  }, [drafts, setStatus, update]);

  useEffect(() => {
    const check = () => void checkExternalFileChanges();
    const timer = window.setInterval(() => {
      if (!document.hidden) check();
    }, EXTERNAL_CHANGE_CHECK_INTERVAL_MS);
    const onVisibility = () => {
      if (!document.hidden) check();
    };
    window.addEventListener("focus", check);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", check);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [checkExternalFileChanges]);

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
        for (const path of workspaceWatcherRefreshPaths(event, root, current.current.tree)) {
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
  }, [state.workspacePath, checkExternalFileChanges, refreshDirectory]);

  // What the agent's runs need from the workbench.
  const refreshAgentWorkspaceFileChanges = useCallback(
    async (paths: string[]) => {
      const root = current.current.workspacePath;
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
        if (!pathsEqual(folder, root) && !findTreeNode(current.current.tree, folder)) continue;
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
    [listEntries, setStatus, update],
  );

  const updateTabsAfterFileChange = useCallback(
    (updates: AgentFileTabUpdate[]) => {
      for (const change of updates) {
        const tab = current.current.tabs.find((known) => isPathBackedTab(known) && pathsEqual(known.path, change.path));
        if (!tab) continue;
        drafts.remove(tab.path);
        ignoredSignatures.current.delete(tab.path);
        if (change.deleted) {
          removeEditorDocumentContent(tab.id);
          update((previous) => ({
            ...previous,
            tabs: previous.tabs.filter((known) => known.id !== tab.id),
            layout: removeTabsFromLayout(previous.layout, [tab.id]),
          }));
          continue;
        }
        const next = replacedFromAgent(tab, change);
        setEditorDocumentContent(next.id, next.content);
        update((previous) => ({
          ...previous,
          tabs: previous.tabs.map((known) => (known.id === tab.id ? next : known)),
          saveSignal: previous.saveSignal + 1,
        }));
      }
    },
    [drafts, update],
  );

  const agentWorkbench = useMemo<Partial<AgentWorkbenchSeams>>(
    () => ({
      refreshAgentWorkspaceFileChanges,
      hasDirtyTab: (path: string) =>
        current.current.tabs.some((tab) => isPathBackedTab(tab) && tab.dirty && pathsEqual(tab.path, path)),
      updateTabsAfterFileChange,
      openAgentCreatedFile: (path: string) => {
        const parent = parentPath(path);
        void (async () => {
          if (parent !== null) await refreshDirectory(parent, { silent: true, preserveExpanded: true });
          await openFileByPath(path);
        })();
      },
    }),
    [openFileByPath, refreshAgentWorkspaceFileChanges, refreshDirectory, updateTabsAfterFileChange],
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
    /** The latest state, for event handlers that run between renders. */
    current,
    /** Changes the workspace state at once (tabs, layout, selection). */
    update,
    isPreviewable,
    ignoredSignatures,
    rememberRecentFile,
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
    openFileByPath,
    updateTabContent,
    updateTab,
    extensionManifests,
    setExtensionManifests,
    setTargetLocation,
    forgetPathsUnder,
    applyEntryPathChange,
    checkExternalFileChanges,
    refreshAgentWorkspaceFileChanges,
    revealInFileExplorer,
    agentWorkbench,
    drafts,
  };
}

export type WorkspaceActions = ReturnType<typeof useAppShellWorkspaceActions>;

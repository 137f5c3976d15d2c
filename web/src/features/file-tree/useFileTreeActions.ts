// The explorer's file operations: creating, renaming, moving, copying and
// deleting entries, cut and paste with its notice, and the path actions of the
// context menus.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { errorI18nMessage, i18nMessage, type StatusMessage } from "../../shared/i18n/model/translate";
import { copyPath, createDir, createFile, deletePath, movePath, renamePath, saveFile } from "../../platform/bridge/commands";
import type { FileTreeEntry } from "../../platform/bridge/records";
import { baseName, parentPath, pathsEqual } from "../../shared/model/paths";
import { copyTextToClipboard } from "../../shared/clipboard";
import { createMindMapDocument, serializeMindMapDocument } from "../../workbench/documents/model/mindmap/document";
import type { PathNameMode } from "../../shared/usePathNameDialog";
import type { TabService, WorkspaceService } from "../../workbench/workspace/workbench-services";
import {
  displayRelativePath,
  findTreeNode,
  pasteDecision,
  selectedParentDirectory,
  TREE_CUT_NOTICE_MS,
  TREE_NOTICE_MIN_MS,
} from "../../workbench/workspace/model/tree";
import { confirmAction } from "../../shared/confirm";

export type NewEntryKind = "file" | "directory" | "mindmap";

export type FileTreeActionsOptions = {
  setStatus: (status: StatusMessage) => void;
  requestPathName: (mode: PathNameMode, value: string) => Promise<string | null>;
  addToAgentChat: (payload: { path: string; name: string; kind: "file" | "directory" }) => void;
};

/** The services the explorer's file operations take. */
export type FileTreeServices = {
  workspace: Pick<WorkspaceService, "current" | "refreshDirectory" | "selectTreeNode" | "applyEntryPathChange" | "forgetPathsUnder">;
  tabs: Pick<TabService, "openFileByPath">;
};

export function useFileTreeActions(services: FileTreeServices, options: FileTreeActionsOptions) {
  const { workspace, tabs } = services;
  const { t } = useI18n();
  const opts = useRef(options);
  useLayoutEffect(() => {
    opts.current = options;
  });
  const [renamingPath, setRenamingPath] = useState<string | null>(null);
  const [cutEntry, setCutEntry] = useState<FileTreeEntry | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const noticeTimer = useRef<number | null>(null);
  const { current } = workspace;

  const report = useCallback((error: unknown) => opts.current.setStatus(errorI18nMessage(error)), []);

  const showNotice = useCallback((text: string, duration: number) => {
    if (noticeTimer.current !== null) window.clearTimeout(noticeTimer.current);
    setNotice(text);
    noticeTimer.current = window.setTimeout(() => {
      noticeTimer.current = null;
      setNotice(null);
    }, Math.max(TREE_NOTICE_MIN_MS, duration));
  }, []);
  useEffect(() => () => {
    if (noticeTimer.current !== null) window.clearTimeout(noticeTimer.current);
  }, []);

  const entryFor = useCallback(
    (path: string): FileTreeEntry | null => findTreeNode(current.current.tree, path)?.entry ?? null,
    [current],
  );

  const createEntry = useCallback(
    async (kind: NewEntryKind, parentOverride?: string) => {
      const root = current.current.workspacePath;
      if (root === null) return opts.current.setStatus(i18nMessage("status.openWorkspaceFirst"));
      const parent = parentOverride ?? selectedParentDirectory(root, current.current.selectedPath, current.current.tree);
      const mode: PathNameMode = kind === "file" ? "createFile" : kind === "directory" ? "createDirectory" : "createMindMap";
      const name = await opts.current.requestPathName(mode, kind === "mindmap" ? "untitled.mind.json" : "");
      if (!name) return;
      try {
        const entry = kind === "directory" ? await createDir({ parent, name }) : await createFile({ parent, name });
        if (kind === "mindmap") {
          const contents = serializeMindMapDocument(createMindMapDocument(entry.name));
          await saveFile({ request: { path: entry.path, contents, encoding: "utf-8" } });
        }
        await workspace.refreshDirectory(parent, { silent: true });
        workspace.selectTreeNode(entry.path);
        if (kind !== "directory") await tabs.openFileByPath(entry.path);
      } catch (error) {
        report(error);
      }
    },
    [current, report, tabs, workspace],
  );

  const renameFromTree = useCallback(
    async (path: string, name: string) => {
      setRenamingPath(null);
      const trimmed = name.trim();
      if (trimmed.length === 0 || trimmed === baseName(path)) return;
      try {
        const entry = await renamePath({ request: { path, name: trimmed } });
        await workspace.refreshDirectory(parentPath(path) ?? current.current.workspacePath ?? path, { silent: true, preserveExpanded: true });
        workspace.applyEntryPathChange(path, entry);
      } catch (error) {
        report(error);
      }
    },
    [current, report, workspace],
  );

  const moveFileFromTree = useCallback(
    async (path: string, parent: string): Promise<FileTreeEntry | null> => {
      const from = parentPath(path);
      if (pathsEqual(from, parent)) return null;
      try {
        const entry = await movePath({ request: { path, parent } });
        for (const folder of [from, parent]) {
          if (folder !== null) await workspace.refreshDirectory(folder, { silent: true, preserveExpanded: true });
        }
        workspace.applyEntryPathChange(path, entry);
        opts.current.setStatus(i18nMessage("status.movedPath", { name: entry.name }));
        return entry;
      } catch (error) {
        report(error);
        return null;
      }
    },
    [report, workspace],
  );

  const copyFromTree = useCallback(
    async (path: string) => {
      try {
        const entry = await copyPath({ path });
        await workspace.refreshDirectory(parentPath(entry.path) ?? current.current.workspacePath ?? entry.path, { silent: true, preserveExpanded: true });
        workspace.selectTreeNode(entry.path);
        opts.current.setStatus(i18nMessage("status.copiedPath", { name: entry.name }));
      } catch (error) {
        report(error);
      }
    },
    [current, report, workspace],
  );

  const deleteFromTree = useCallback(
    async (path: string) => {
      const root = current.current.workspacePath;
      if (root === null || pathsEqual(path, root)) return;
      if (!(await confirmAction(t("confirm.deletePath", { name: baseName(path) })))) return;
      try {
        await deletePath({ path });
        const parent = parentPath(path) ?? root;
        workspace.forgetPathsUnder(path);
        await workspace.refreshDirectory(parent, { silent: true, preserveExpanded: true });
        workspace.selectTreeNode(parent);
      } catch (error) {
        report(error);
      }
    },
    [current, report, t, workspace],
  );

  const cutFromTree = useCallback(
    (path: string) => {
      const root = current.current.workspacePath;
      const entry = entryFor(path);
      if (root === null || entry === null || pathsEqual(path, root)) return;
      setCutEntry(entry);
      showNotice(t("fileTree.osdCut", { source: displayRelativePath(path, root) }), TREE_CUT_NOTICE_MS);
    },
    [current, entryFor, showNotice, t],
  );

  const pasteIntoTree = useCallback(
    async (target: string) => {
      const root = current.current.workspacePath;
      if (root === null) return;
      if (pasteDecision(cutEntry, target) !== "move" || cutEntry === null) return;
      const entry = await moveFileFromTree(cutEntry.path, target);
      if (!entry) return;
      showNotice(
        t("fileTree.osdMoved", { source: displayRelativePath(cutEntry.path, root), target: displayRelativePath(target, root) }),
        TREE_CUT_NOTICE_MS,
      );
      setCutEntry(null);
    },
    [current, cutEntry, moveFileFromTree, showNotice, t],
  );

  const copyPathText = useCallback(
    (path: string, relative: boolean) => {
      const text = relative ? displayRelativePath(path, current.current.workspacePath) : path;
      void copyTextToClipboard(text);
    },
    [current],
  );

  const addToAgentChat = useCallback(
    (path: string, kind: "file" | "directory") => opts.current.addToAgentChat({ path, name: baseName(path) || path, kind }),
    [],
  );

  return {
    renamingPath,
    setRenamingPath,
    cutEntry,
    notice,
    createEntry,
    renameFromTree,
    moveFileFromTree,
    copyFromTree,
    deleteFromTree,
    cutFromTree,
    pasteIntoTree,
    copyPathText,
    addToAgentChat,
  };
}

export type FileTreeActions = ReturnType<typeof useFileTreeActions>;

// The documents of the open tabs: their text as editors change it, drafts of
// unsaved text, languages from plugin manifests, changes made on disk by
// other programs and by the agent's runs.
import { type RefObject, useCallback, useEffect, useRef, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { i18nMessage, type StatusMessage } from "../../shared/i18n/model/translate";
import { openFile } from "../../platform/bridge/commands";
import { baseName, pathsEqual } from "../../shared/model/paths";
import type { AgentFileTabUpdate } from "../documents/checkpoint-workbench";
import { removeEditorDocumentContent, setEditorDocumentContent } from "../documents/model/document-store";
import { createDraftWriter, type DraftWriter } from "../documents/model/drafts";
import { removeTabsFromLayout } from "../documents/model/editor-layout";
import {
  decideExternalChange,
  EXTERNAL_CHANGE_CHECK_INTERVAL_MS,
  externalFileSignature,
  needsExternalChangeCheck,
  reloadedFromDisk,
  replacedFromAgent,
  withDiskMetadata,
} from "../documents/model/external-changes";
import { isPathBackedTab, isTextualTab, languageFieldsFor, type EditorTab } from "../documents/model/tabs";
import { setActiveLanguageManifests, type LanguageContributingManifest } from "../documents/model/languages";
import { confirmAction } from "../../shared/confirm";
import { useLatest, type WorkbenchServicesOptions, type WorkbenchStore } from "./workbench-store";

/** The documents of the open tabs. */
export type DocumentService = {
  /** Unsaved text kept per path, written in the background; flushed before a workspace changes. */
  drafts: DraftWriter;
  /** Disk signatures of external changes the user chose to keep out, per path. */
  ignoredSignatures: RefObject<Map<string, string>>;
  /** A tab's new text from an editor: stored, marked dirty or clean, and queued as a draft. */
  updateTabContent: (tabId: string, content: string) => void;
  /** Replaces fields of one tab (a large file's next chunk). */
  updateTab: (tabId: string, change: Partial<EditorTab>) => void;
  /** The plugin manifests whose languages apply now. */
  extensionManifests: readonly LanguageContributingManifest[];
  /** A new list of manifests derives every open text tab's language again. */
  setExtensionManifests: (manifests: readonly LanguageContributingManifest[]) => void;
  /** Asks once to reload every open file changed on disk; one check at a time. */
  checkExternalFileChanges: () => Promise<void>;
  /** The agent changed or deleted files: their tabs take the new text or close. */
  updateTabsAfterFileChange: (updates: AgentFileTabUpdate[]) => void;
};

export function useDocumentService(store: WorkbenchStore, options: Pick<WorkbenchServicesOptions, "setStatus">): DocumentService {
  const { t } = useI18n();
  const { current: stateRef, update } = store;
  const optionsRef = useLatest(options);
  const translateRef = useLatest(t);
  const ignoredSignatures = useRef(new Map<string, string>());
  const checking = useRef(false);

  const setStatus = useCallback((status: StatusMessage) => optionsRef.current.setStatus(status), [optionsRef]);

  const [drafts] = useState(() => createDraftWriter());
  useEffect(() => {
    drafts.setNotStoredListener((path) => setStatus(i18nMessage("status.draftNotStored", { name: baseName(path) })));
  }, [drafts, setStatus]);

  const updateTabContent = useCallback(
    (tabId: string, content: string) => {
      setEditorDocumentContent(tabId, content);
      const tab = stateRef.current.tabs.find((known) => known.id === tabId);
      if (!tab) return;
      const dirty = content !== tab.savedContent;
      update((previous) => ({
        ...previous,
        tabs: previous.tabs.map((known) => (known.id === tabId ? { ...known, content, dirty } : known)),
      }));
      if (isTextualTab(tab) && !tab.largeFile) drafts.queue(tab.path, dirty ? content : null, tab.encoding);
    },
    [stateRef, drafts, update],
  );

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

  // The external-change check: one at a time, asking once for all changed files.
  const checkExternalFileChanges = useCallback(async () => {
    if (checking.current) return;
    checking.current = true;
    try {
      const candidates: { tab: EditorTab; disk: Awaited<ReturnType<typeof openFile>> }[] = [];
      for (const tab of stateRef.current.tabs.filter(needsExternalChangeCheck)) {
        let disk;
        try {
          disk = await openFile({ path: tab.path });
        } catch {
          continue;
        }
        // A save or an edit while the read was under way makes the tab read
        // before it stale: the disk may hold what the save just wrote. The
        // next round decides with the tab as it is then.
        if (!stateRef.current.tabs.includes(tab)) continue;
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
      const t = translateRef.current;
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
  }, [stateRef, drafts, setStatus, translateRef, update]);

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

  const updateTabsAfterFileChange = useCallback(
    (updates: AgentFileTabUpdate[]) => {
      for (const change of updates) {
        const tab = stateRef.current.tabs.find((known) => isPathBackedTab(known) && pathsEqual(known.path, change.path));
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
    [stateRef, drafts, update],
  );

  return {
    drafts,
    ignoredSignatures,
    updateTabContent,
    updateTab,
    extensionManifests,
    setExtensionManifests,
    checkExternalFileChanges,
    updateTabsAfterFileChange,
  };
}

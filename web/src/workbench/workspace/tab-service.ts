// The editor's tabs: opening files into them, placed in the active or given
// group or in a split beside it (Markdown tabs open as previews there), the
// recent files, and where an editor should go next.
import { type RefObject, useCallback, useRef } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { errorI18nMessage, i18nMessage, type StatusMessage } from "../../shared/i18n/model/translate";
import { pathsEqual } from "../../shared/model/paths";
import { setEditorDocumentContent } from "../documents/model/document-store";
import { newerDraft } from "../documents/model/drafts";
import { placeTabInLayout, type EditorSplitTarget } from "../documents/model/editor-layout";
import { isPathBackedTab, isPreviewableMarkdownTab, isTextualTab, type EditorTab } from "../documents/model/tabs";
import { readPathBackedEditorTab } from "../documents/read-tab";
import { confirmAction } from "../../shared/confirm";
import type { DocumentService } from "./document-service";
import { pushRecent, RECENT_FILES_LIMIT, writeRecentFiles } from "./model/memory";
import { type TargetLocation, useLatest, type WorkbenchServicesOptions, type WorkbenchStore, type WorkspaceState } from "./workbench-store";

export type OpenFileOptions = { previewMarkdown?: boolean; recordNavigation?: boolean };

/** The editor's tabs and their layout. */
export type TabService = {
  /** The latest tabs and layout (with the rest of the workbench state), for handlers between renders. */
  current: RefObject<WorkspaceState>;
  /** Changes tabs, layout and selection at once. */
  update: WorkbenchStore["update"];
  /** Whether a tab is a Markdown tab that opens as a preview. */
  isPreviewable: (tabId: string) => boolean;
  /** Puts a path at the front of the recent files. */
  rememberRecentFile: (path: string) => void;
  /**
   * Opens a file (or shows its open tab) in the active or given group, or in a
   * split beside it; offers a newer draft of it first.
   */
  openFileByPath: (path: string, target?: EditorSplitTarget, groupId?: string | null, options?: OpenFileOptions) => Promise<void>;
  /** Asks the editor of a path to go to a line and column once it exists. */
  setTargetLocation: (location: Omit<TargetLocation, "counter">) => void;
};

export function useTabService(
  store: WorkbenchStore,
  documents: Pick<DocumentService, "drafts">,
  options: Pick<WorkbenchServicesOptions, "setStatus" | "revealEditor" | "recordNavigation">,
): TabService {
  const { t } = useI18n();
  const { current: stateRef, update } = store;
  const { drafts } = documents;
  const optionsRef = useLatest(options);
  const translateRef = useLatest(t);
  const locationCounter = useRef(0);

  const setStatus = useCallback((status: StatusMessage) => optionsRef.current.setStatus(status), [optionsRef]);

  const rememberRecentFile = useCallback(
    (path: string) => {
      const recentFiles = pushRecent(stateRef.current.recentFiles, path, RECENT_FILES_LIMIT);
      writeRecentFiles(recentFiles);
      update((previous) => ({ ...previous, recentFiles }));
    },
    [stateRef, update],
  );

  const isPreviewable = useCallback(
    (tabId: string) => {
      const tab = stateRef.current.tabs.find((known) => known.id === tabId);
      return tab !== undefined && isPreviewableMarkdownTab(tab);
    },
    [stateRef],
  );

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
      if (options.recordNavigation ?? true) optionsRef.current.recordNavigation?.(tab.path);
      rememberRecentFile(tab.path);
    },
    [optionsRef, rememberRecentFile, update],
  );

  const openFileByPath = useCallback(
    async (path: string, target: EditorSplitTarget = "activeGroup", groupId: string | null = null, options: OpenFileOptions = {}) => {
      optionsRef.current.revealEditor();
      const open = stateRef.current.tabs.find((tab) => isPathBackedTab(tab) && pathsEqual(tab.path, path));
      if (open) return placeTab(open, target, groupId, options);
      try {
        let tab = await readPathBackedEditorTab(path);
        if (isTextualTab(tab) && !tab.largeFile) {
          const draft = newerDraft(drafts.read(), tab.path, tab.modifiedMs, tab.savedContent);
          if (draft && (await confirmAction(translateRef.current("confirm.restoreDraft", { name: tab.name })))) {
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
    [stateRef, drafts, optionsRef, placeTab, setStatus, translateRef],
  );

  const setTargetLocation = useCallback(
    (location: Omit<TargetLocation, "counter">) => {
      locationCounter.current += 1;
      update((previous) => ({ ...previous, targetLocation: { ...location, counter: locationCounter.current } }));
    },
    [update],
  );

  return { current: stateRef, update, isPreviewable, rememberRecentFile, openFileByPath, setTargetLocation };
}

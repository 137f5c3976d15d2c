import { useCallback, useEffect, useRef } from "react";
import { i18nMessage, type StatusMessage } from "../../shared/i18n/model/translate";
import { placeTabInLayout, removeTabsFromLayout } from "../../workbench/documents/model/editor-layout";
import type { TabService } from "../../workbench/workspace/workbench-services";
import { createPluginEditorTab, resolvePluginEditorView, stalePluginEditorTabIds } from "./model/editor-views";
import type { PluginListItem } from "./model/plugin-state";

/**
 * Opens plugin editor views as editor tabs, and closes the plugin tabs whose
 * view no longer resolves whenever the plugin list changes.
 */
export function usePluginEditorTabs(options: {
  plugins: readonly PluginListItem[];
  tabs: Pick<TabService, "current" | "update" | "isPreviewable">;
  setStatus: (status: StatusMessage) => void;
  /** Shows the editor when the panel mode hides it, as opening a file does. */
  revealEditor: () => void;
}) {
  const { plugins, tabs } = options;
  const latest = useRef(options);
  useEffect(() => {
    latest.current = options;
  });

  useEffect(() => {
    const stale = stalePluginEditorTabIds(tabs.current.current.tabs, plugins);
    if (stale.length === 0) return;
    const remove = new Set(stale);
    tabs.update((previous) => ({
      ...previous,
      tabs: previous.tabs.filter((tab) => !remove.has(tab.id)),
      layout: removeTabsFromLayout(previous.layout, remove),
    }));
  }, [plugins, tabs]);

  const openPluginEditorView = useCallback(
    (pluginId: string, viewId: string) => {
      const { setStatus, revealEditor } = latest.current;
      const resolved = resolvePluginEditorView(latest.current.plugins, pluginId, viewId);
      if (!resolved) {
        setStatus(i18nMessage("plugins.editorViewUnavailable"));
        return;
      }
      const tab = createPluginEditorTab(resolved);
      revealEditor();
      tabs.update((previous) => ({
        ...previous,
        tabs: previous.tabs.some((known) => known.id === tab.id) ? previous.tabs : [...previous.tabs, tab],
        layout: placeTabInLayout(previous.layout, tab.id, "activeGroup", null, false, tabs.isPreviewable),
      }));
      setStatus(i18nMessage("plugins.editorViewOpened", { title: resolved.view.title }));
    },
    [tabs],
  );

  return { openPluginEditorView };
}

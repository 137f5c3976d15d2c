// The status line's right side for the active editor tab.
import type { StatusMetaTab } from "../../../workbench/layout/model/layout-model";
import type { EditorTab } from "../../../workbench/documents/model/tabs";

export function editorStatusMetaTab(tab: EditorTab | null): StatusMetaTab | null {
  if (!tab) return null;
  switch (tab.kind) {
    case "diff":
      return { kind: "diff", path: tab.path, sourcePath: tab.sourcePath ?? null };
    case "web":
      return { kind: "web", url: tab.path };
    case "plugin":
      return { kind: "plugin-view", pluginName: tab.pluginEditor?.pluginName ?? tab.name };
    case "pdf":
      return { kind: "pdf", size: tab.size };
    case "image":
      return { kind: "image", mimeType: tab.imageMimeType ?? null, size: tab.size };
    default:
      return {
        kind: "text",
        language: tab.languageName,
        encoding: tab.encoding,
        size: tab.size,
        largeFile: tab.largeFile ? { start: tab.chunkStart, end: tab.chunkEnd } : null,
      };
  }
}

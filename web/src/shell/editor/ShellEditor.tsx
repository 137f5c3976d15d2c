import { useFrameServices } from "../../workbench/frame/services";
import type { EditorWorkbenchOperations } from "../../workbench/panes/operations";
import { EditorWorkbench } from "./EditorWorkbench";

const ignore = () => undefined;

/** The editor groups in the centre pane, with what the panes get from the frame. */
export function ShellEditor() {
  const { workspace, documents, tabs, editor, settings, search, fileActions, agentChat, chrome, setStatus } = useFrameServices();
  const operations: EditorWorkbenchOperations = {
    state: workspace.state,
    layout: editor.layout,
    files: editor.files,
    setStatus,
    openEditorLocation: editor.openEditorLocation,
    recordEditorCursorLocation: editor.recordEditorCursorLocation,
    updateTabContent: documents.updateTabContent,
    listDirectory: (path) => workspace.loadDirectory(path, { silent: true }),
    openFile: (path) => void tabs.openFileByPath(path),
    revealInFileExplorer: workspace.revealInFileExplorer,
    copyPathText: fileActions?.copyPathText ?? ignore,
    addPathToAgentChat: (path) => fileActions?.addToAgentChat(path, "file"),
    addSelectionToAgentChat: agentChat?.addSelection ?? ignore,
    openContextMenu: chrome.openContextMenu,
    keymapPreset: settings.keymapPreset,
    searchClearSignal: search.clearSignal,
    updateTab: documents.updateTab,
  };
  return <EditorWorkbench operations={operations} />;
}

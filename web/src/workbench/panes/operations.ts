// What an editor pane gets from the frame around it: the workspace state, the
// layout and file actions, and the frame's commands, handed down as one object.
import type { StatusMessage } from "../../shared/i18n/model/translate";
import type { FileTreeEntry } from "../../platform/bridge/records";
import type { SelectionSnapshot } from "../../shared/model/references";
import type { ContextMenuRequest } from "../../shared/ContextMenu";
import type { WorkspaceState } from "../workspace/workbench-services";
import type { EditorFileActions } from "../workspace/useEditorFileActions";
import type { EditorLayoutActions } from "../workspace/useEditorLayoutActions";
import type { EditorLocation } from "../documents/model/navigation";
import type { EditorTab } from "../documents/model/tabs";

/** Everything the panes need from the shell, handed down as one object. */
export type EditorWorkbenchOperations = {
  state: Pick<WorkspaceState, "tabs" | "layout" | "workspacePath" | "targetLocation" | "saveSignal">;
  layout: EditorLayoutActions;
  files: EditorFileActions;
  setStatus: (status: StatusMessage) => void;
  openEditorLocation: (path: string, line: number, column: number) => Promise<void>;
  recordEditorCursorLocation: (location: EditorLocation) => void;
  updateTabContent: (tabId: string, content: string) => void;
  listDirectory: (path: string) => Promise<FileTreeEntry[]>;
  openFile: (path: string) => void;
  revealInFileExplorer: (path: string) => Promise<void> | void;
  copyPathText: (path: string, relative: boolean) => void;
  addPathToAgentChat: (path: string) => void;
  addSelectionToAgentChat: (snapshot: SelectionSnapshot | null, tab: EditorTab) => void;
  openContextMenu: (request: ContextMenuRequest) => void;
  /** The code editor's key map preset. */
  keymapPreset?: string;
  /** Raised when the workspace search query is cleared. */
  searchClearSignal?: number;
  /** Replaces fields of a tab (a large file's next chunk). */
  updateTab?: (tabId: string, change: Partial<EditorTab>) => void;
};

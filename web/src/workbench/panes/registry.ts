// The views an editor pane can show, keyed by tab kind ("file", "diff",
// "mindmap", "office", "pdf", "image", "plugin", "web") or by view mode
// ("markdownPreview", "markdownSource"). Features register their views here;
// a tab whose view is not registered shows its name and path, read-only. A
// feature may also register the header drawn over every pane (the
// breadcrumbs).
import { type ComponentType, createElement, type ReactNode } from "react";
import type { StatusMessage } from "../../shared/i18n/model/translate";
import type { SelectionSnapshot } from "../../shared/model/references";
import type { EditorViewMode } from "../documents/model/editor-layout";
import type { EditorWorkbenchOperations } from "./operations";
import type { EditorTab } from "../documents/model/tabs";

/** What an engine exposes to its pane: cursor, selection and positions under the pointer. */
export type EditorEngineHandle = {
  cursor(): { line: number; column: number };
  selectionText(): string;
  selectionSnapshot(): SelectionSnapshot | null;
  positionAtPoint(x: number, y: number): { line: number; column: number } | null;
  focus(): void;
};

export type EditorPaneViewProps = {
  tab: EditorTab;
  groupId: string;
  viewMode: EditorViewMode;
  active: boolean;
  /** Where the cursor should go: set by navigation, search results and symbols. */
  targetLocation: { path: string; line: number; column: number; counter: number; query: string } | null;
  /** Raised when the tab's text was replaced or saved, so engines resynchronise. */
  saveSignal: number;
  onChange: (content: string) => void;
  onEngine: (handle: EditorEngineHandle | null) => void;
  onCursorChange: (position: { line: number; column: number }) => void;
  /** Pane scroll ratios shared between views of one document. */
  onScrollRatio: (ratio: number) => void;
  /** The workbench: status line, save, split, context menu and web tabs, for views with their own toolbars. */
  operations?: EditorWorkbenchOperations;
  /** The code editor's key map preset from the interface preferences. */
  keymapPreset?: string;
  /** Raised when the workspace search query is cleared. */
  searchClearSignal?: number;
  /** Replaces fields of the tab (a large file's next chunk). */
  onTabChange?: (change: Partial<EditorTab>) => void;
  onStatus?: (status: StatusMessage) => void;
};

export type EditorPaneView = ComponentType<EditorPaneViewProps>;

const views = new Map<string, EditorPaneView>();

export function registerEditorPaneView(key: string, view: EditorPaneView): () => void {
  views.set(key, view);
  return () => {
    if (views.get(key) === view) views.delete(key);
  };
}

/** The view for a tab in a mode: the mode's view first (outside the plain editor), then the kind's. */
export function editorPaneViewFor(tab: EditorTab, viewMode: EditorViewMode): EditorPaneView | null {
  if (viewMode !== "editor") {
    const byMode = views.get(viewMode);
    if (byMode) return byMode;
  }
  return views.get(tab.kind ?? "file") ?? null;
}

/** The registered view of the tab, or the fallback when its kind has none yet. */
export function RegisteredEditorPaneView({ fallback, ...props }: EditorPaneViewProps & { fallback: ReactNode }): ReactNode {
  const view = editorPaneViewFor(props.tab, props.viewMode);
  return view ? createElement(view, props) : fallback;
}

/** What the header over a pane gets: the tab, the line its cursor is on, and the frame's operations. */
export type EditorPaneHeaderProps = { tab: EditorTab; cursorLine: number; operations: EditorWorkbenchOperations };

let header: ComponentType<EditorPaneHeaderProps> | null = null;

export function registerEditorPaneHeader(view: ComponentType<EditorPaneHeaderProps>): () => void {
  header = view;
  return () => {
    if (header === view) header = null;
  };
}

/** The registered header over a pane; nothing while none is registered. */
export function RegisteredEditorPaneHeader(props: EditorPaneHeaderProps): ReactNode {
  return header ? createElement(header, props) : null;
}

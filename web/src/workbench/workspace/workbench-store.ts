// The one state the workbench's services share: the workspace and its tree,
// the open tabs and their layout, the recents and where an editor should go.
// The services change it through `update`, which applies at once so that an
// async step reads what the step before it wrote.
import { type RefObject, useCallback, useLayoutEffect, useRef, useState } from "react";
import type { StatusMessage } from "../../shared/i18n/model/translate";
import { createInitialEditorLayout, type EditorLayoutState } from "../documents/model/editor-layout";
import type { EditorTab } from "../documents/model/tabs";
import type { TreeNode } from "./model/tree";
import { readRecentFiles, readRecentWorkspaces } from "./model/memory";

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

/** What the shell tells the workbench's services and what they ask of it. */
export type WorkbenchServicesOptions = {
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

/** The shared state: the last rendered one, the latest one, and the way to change it. */
export type WorkbenchStore = {
  state: WorkspaceState;
  /** The latest state, for event handlers that run between renders. */
  current: RefObject<WorkspaceState>;
  /** Changes the state at once (tabs, layout, selection); an unchanged state renders nothing. */
  update: (change: (previous: WorkspaceState) => WorkspaceState) => void;
};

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

export function useWorkbenchStore(): WorkbenchStore {
  const [state, setState] = useState<WorkspaceState>(initialState);
  const current = useRef(state);

  const update = useCallback((change: (previous: WorkspaceState) => WorkspaceState) => {
    const next = change(current.current);
    if (next === current.current) return;
    current.current = next;
    setState(next);
  }, []);

  return { state, current, update };
}

/** A ref that always holds the latest value, for callbacks that must stay the same function. */
export function useLatest<T>(value: T): RefObject<T> {
  const latest = useRef(value);
  useLayoutEffect(() => {
    latest.current = value;
  });
  return latest;
}

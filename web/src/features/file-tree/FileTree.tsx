import {
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import type { FileTreeEntry } from "../../platform/bridge/records";
import { baseName, pathsEqual } from "../../shared/model/paths";
import {
  AGENT_CONTEXT_DRAG_START_DISTANCE,
  dispatchAgentContextDragState,
  isAgentContextDropTargetAt,
  setActiveAgentContextDragPayload,
} from "../../shared/model/reference-drop";
import type { ContextMenuItem, ContextMenuRequest } from "../../shared/ContextMenu";
import { SEARCH_VISIBLE_RESULTS } from "../../workbench/search/search";
import type { WorkspaceSearchView } from "../../workbench/search/useWorkspaceSearch";
import type { TabService, WorkspaceService } from "../../workbench/workspace/workbench-services";
import { groupSplitDirection } from "../../workbench/documents/model/drop";
import "./file-tree.css";
import {
  displayRelativePath,
  FILE_ICON_BADGES,
  fileIconKindForName,
  pasteDecision,
  TREE_ROW_HEIGHT,
  TREE_SECTION_DEFAULT_HEIGHT,
  TREE_SECTION_MAX_HEIGHT,
  TREE_SECTION_MIN_HEIGHT,
  treeRowIndent,
  type TreeRow,
  virtualTreeWindow,
  visibleTreeRows,
} from "../../workbench/workspace/model/tree";
import type { FileTreeActions } from "./useFileTreeActions";
import { preparePaneKindWhenIdle } from "../../workbench/documents/model/pane-loading";

/** Everything the explorer view needs, handed over as one object. */
export type FileTreeOperations = {
  workspace: Pick<
    WorkspaceService,
    "state" | "current" | "selectTreeNode" | "setRootExpanded" | "toggleDirectory" | "revealInFileExplorer" | "openWorkspace" | "refreshWorkspace"
  >;
  tabs: Pick<TabService, "openFileByPath" | "setTargetLocation">;
  tree: FileTreeActions;
  search: WorkspaceSearchView;
  openContextMenu: (request: ContextMenuRequest) => void;
};

type DragState = { entry: FileTreeEntry; startX: number; startY: number; active: boolean; x: number; y: number; hint: string };

function isTypingTarget(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && (target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName));
}

function FileIcon({ entry }: { entry: FileTreeEntry }) {
  if (entry.kind === "directory") return <span className="tree-icon tree-icon-folder" aria-hidden="true" />;
  const kind = fileIconKindForName(entry.name);
  const badge = FILE_ICON_BADGES[kind];
  return (
    <span className={`tree-icon tree-icon-${kind}`} aria-hidden="true" style={badge ? { color: badge.color } : undefined}>
      {badge?.letter ?? ""}
    </span>
  );
}

function useSectionHeight() {
  const [state, setState] = useState({ open: false, height: TREE_SECTION_DEFAULT_HEIGHT });
  const startResize = (event: ReactPointerEvent) => {
    event.preventDefault();
    const startY = event.clientY;
    const startHeight = state.height;
    const move = (moveEvent: PointerEvent) => {
      const height = Math.min(TREE_SECTION_MAX_HEIGHT, Math.max(TREE_SECTION_MIN_HEIGHT, startHeight + startY - moveEvent.clientY));
      setState((previous) => ({ ...previous, height }));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  // One function for the component's life, and no new state for the same
  // answer: the effects that open the section depend on it, and a new one
  // each render would run them after every render, a loop of renders that
  // never ends once a search has results. Such a loop starves every lazily
  // loaded view (an editor pane, the terminal panel) of the render that
  // shows it once loaded.
  const setOpen = useCallback(
    (open: boolean) => setState((previous) => (previous.open === open ? previous : { ...previous, open })),
    [],
  );
  return { ...state, setOpen, startResize };
}

const RESULTS_KEYS = { minimize: "fileTree.minimizeResults", restore: "fileTree.restoreResults", resize: "fileTree.resizeResults" };
const RECENT_KEYS = { minimize: "fileTree.minimizeRecent", restore: "fileTree.restoreRecent", resize: "fileTree.resizeRecent" };

/** A collapsible section below the tree, resized by dragging its top edge. */
function ExplorerSection(props: {
  section: ReturnType<typeof useSectionHeight>;
  titleKey: string;
  keys: { minimize: string; restore: string; resize: string };
  openContextMenu: (request: ContextMenuRequest) => void;
  children: ReactNode;
}) {
  const { t } = useI18n();
  const { section, keys } = props;
  const toggleKey = section.open ? keys.minimize : keys.restore;
  return (
    <section className={`file-tree-section${section.open ? " open" : ""}`} aria-label={t(props.titleKey)}>
      {section.open && (
        <div className="file-tree-section-resizer" role="separator" aria-label={t(keys.resize)} onPointerDown={section.startResize} />
      )}
      <button
        type="button"
        className="file-tree-section-header"
        title={t(toggleKey)}
        onClick={() => section.setOpen(!section.open)}
        onContextMenu={(event) => {
          event.preventDefault();
          props.openContextMenu({
            x: event.clientX,
            y: event.clientY,
            title: t(props.titleKey),
            items: [{ id: "toggle", label: t(toggleKey), run: () => section.setOpen(!section.open) }],
          });
        }}
      >
        {t(props.titleKey)}
      </button>
      {section.open && (
        <div className="file-tree-section-body" style={{ height: section.height }}>
          {props.children}
        </div>
      )}
    </section>
  );
}

/** The explorer side view: workspace header, tree, search results and recent files. */
export function FileTree({ operations }: { operations: FileTreeOperations }) {
  const { t } = useI18n();
  const { workspace, tabs, tree: actions, search, openContextMenu } = operations;
  const { workspacePath, tree, rootExpanded, selectedPath, treeLoading, recentFiles } = workspace.state;
  const listRef = useRef<HTMLDivElement | null>(null);
  const searchField = useRef<HTMLInputElement | null>(null);
  const { setField } = search;
  useEffect(() => {
    setField(searchField.current);
    return () => setField(null);
  }, [setField]);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(600);
  const [drag, setDrag] = useState<DragState | null>(null);
  const results = useSectionHeight();
  const recent = useSectionHeight();

  const rows = visibleTreeRows(tree, workspacePath, rootExpanded);
  const { start, end } = virtualTreeWindow(rows.length, scrollTop, viewport);

  // A PDF in sight is likely to be opened: the PDF preview readies itself at
  // the next idle time, so that the click waits only for the file.
  const showsPdf = rows.some((row) => /\.pdf$/i.test(row.path));
  useEffect(() => (showsPdf ? preparePaneKindWhenIdle("pdf") : undefined), [showsPdf]);

  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const measure = () => setViewport(list.clientHeight || 600);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(list);
    return () => observer.disconnect();
  }, []);

  // The results section opens when a search starts or results arrive.
  const { setOpen: openResults } = results;
  useEffect(() => {
    if (search.startSignal > 0) openResults(true);
  }, [search.startSignal, openResults]);
  useEffect(() => {
    if (search.results.length > 0) openResults(true);
  }, [search.results, openResults]);

  // The selected row is scrolled into view on the next frame.
  useEffect(() => {
    if (selectedPath === null) return;
    const index = rows.findIndex((row) => pathsEqual(row.path, selectedPath));
    if (index < 0) return;
    const frame = requestAnimationFrame(() => {
      const list = listRef.current;
      if (!list) return;
      const top = index * TREE_ROW_HEIGHT;
      if (top < list.scrollTop) list.scrollTop = top;
      else if (top + TREE_ROW_HEIGHT > list.scrollTop + list.clientHeight) list.scrollTop = top + TREE_ROW_HEIGHT - list.clientHeight;
    });
    return () => cancelAnimationFrame(frame);
    // Only a new selection scrolls; rows changing under it do not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedPath]);

  // Ctrl+X and Ctrl+V on the selected entry, outside text fields.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!event.ctrlKey || event.altKey || event.shiftKey || isTypingTarget(event.target)) return;
      const { workspacePath: root, selectedPath: selected, tree: nodes } = workspace.current.current;
      if (root === null || selected === null) return;
      if (!(document.activeElement instanceof Element && document.activeElement.closest(".file-tree"))) return;
      const key = event.key.toLowerCase();
      if (key === "x" && !pathsEqual(selected, root)) {
        event.preventDefault();
        actions.cutFromTree(selected);
      } else if (key === "v") {
        const target = pathsEqual(selected, root) ? root : selected;
        const node = pathsEqual(target, root) ? null : rows.find((row) => pathsEqual(row.path, target))?.node;
        if (node && node.entry.kind !== "directory") return;
        void nodes;
        event.preventDefault();
        void actions.pasteIntoTree(target);
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [actions, rows, workspace]);

  const activateRow = useCallback(
    (row: TreeRow, alt: boolean) => {
      if (row.node === null) {
        workspace.selectTreeNode(row.path);
        workspace.setRootExpanded(!workspace.current.current.rootExpanded);
        return;
      }
      workspace.selectTreeNode(row.path);
      if (row.node.entry.kind === "directory") void workspace.toggleDirectory(row.path);
      else void tabs.openFileByPath(row.path, alt ? "splitDown" : "activeGroup");
    },
    [tabs, workspace],
  );

  const onRowKeyDown = (event: ReactKeyboardEvent, row: TreeRow) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      activateRow(row, event.altKey);
    } else if (event.key === "F2" && row.node !== null) {
      event.preventDefault();
      actions.setRenamingPath(row.path);
    } else if (row.node === null && (event.key === "ArrowRight" || event.key === "ArrowLeft")) {
      event.preventDefault();
      workspace.setRootExpanded(event.key === "ArrowRight");
    }
  };

  // Pointer drag of a row: to the agent chat adds context; onto a folder row moves the file.
  const onRowPointerDown = (event: ReactPointerEvent, row: TreeRow) => {
    if (event.button !== 0 || row.node === null || actions.renamingPath !== null) return;
    const entry = row.node.entry;
    setDrag({ entry, startX: event.clientX, startY: event.clientY, active: false, x: event.clientX, y: event.clientY, hint: "" });
  };

  useEffect(() => {
    if (!drag) return;
    const payload = { path: drag.entry.path, name: drag.entry.name, kind: drag.entry.kind };
    const folderAt = (x: number, y: number) =>
      document.elementFromPoint(x, y)?.closest("[data-tree-directory-drop-path]")?.getAttribute("data-tree-directory-drop-path") ?? null;
    // An editor group under the pointer (not a preview-only one) opens a dragged file in a split.
    const groupAt = (x: number, y: number) => {
      const group = document.elementFromPoint(x, y)?.closest<HTMLElement>("[data-editor-group-id]");
      return group && group.dataset.previewOnly !== "true" ? group : null;
    };
    const hintAt = (x: number, y: number) => {
      if (isAgentContextDropTargetAt(x, y)) return t("fileTree.dragToAgentChat");
      if (drag.entry.kind === "file" && groupAt(x, y)) return t("fileTree.dragToSplit");
      const folder = folderAt(x, y);
      if (folder !== null && drag.entry.kind === "file") return t("fileTree.moveToFolder", { name: baseName(folder) || folder });
      return drag.entry.kind === "file" ? t("fileTree.dragToMove") : t("fileTree.dragToAgentChat");
    };
    const move = (event: PointerEvent) => {
      const distance = Math.hypot(event.clientX - drag.startX, event.clientY - drag.startY);
      if (!drag.active && distance < AGENT_CONTEXT_DRAG_START_DISTANCE) return;
      const phase = drag.active ? "move" : "start";
      if (!drag.active) setActiveAgentContextDragPayload(payload);
      dispatchAgentContextDragState({ phase, payload, clientX: event.clientX, clientY: event.clientY });
      setDrag({ ...drag, active: true, x: event.clientX, y: event.clientY, hint: hintAt(event.clientX, event.clientY) });
    };
    const up = (event: PointerEvent) => {
      setDrag(null);
      if (!drag.active) return;
      dispatchAgentContextDragState({ phase: "end", payload, clientX: event.clientX, clientY: event.clientY });
      const folder = folderAt(event.clientX, event.clientY);
      if (folder !== null && drag.entry.kind === "file" && !isAgentContextDropTargetAt(event.clientX, event.clientY)) {
        void actions.moveFileFromTree(drag.entry.path, folder);
        return;
      }
      const group = drag.entry.kind === "file" ? groupAt(event.clientX, event.clientY) : null;
      if (group) {
        const rect = group.getBoundingClientRect();
        const direction = groupSplitDirection(
          { left: rect.left, top: rect.top, width: rect.width, height: rect.height },
          { x: event.clientX, y: event.clientY },
        );
        void tabs.openFileByPath(drag.entry.path, direction === "right" ? "splitRight" : "splitDown", group.dataset.editorGroupId ?? null);
      }
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
  }, [actions, drag, t, tabs]);

  const pathItems = (path: string, kind: "file" | "directory"): ContextMenuItem[] => [
    { id: "reveal", label: t("contextMenu.revealInFileExplorer"), run: () => void workspace.revealInFileExplorer(path) },
    { id: "copyRelative", label: t("contextMenu.copyRelativePath"), run: () => actions.copyPathText(path, true) },
    { id: "copyAbsolute", label: t("contextMenu.copyAbsolutePath"), run: () => actions.copyPathText(path, false) },
    { id: "agent", label: t("fileTree.addToAgentChat"), run: () => actions.addToAgentChat(path, kind) },
  ];

  const createItems = (parent?: string): ContextMenuItem[] => [
    { id: "newFile", label: t("fileTree.newFile"), dividerBefore: true, run: () => void actions.createEntry("file", parent) },
    { id: "newFolder", label: t("fileTree.newFolder"), run: () => void actions.createEntry("directory", parent) },
    { id: "newMindMap", label: t("fileTree.newMindMap"), run: () => void actions.createEntry("mindmap", parent) },
  ];

  const openRowMenu = (event: ReactMouseEvent, row: TreeRow) => {
    event.preventDefault();
    event.stopPropagation();
    const root = workspacePath;
    if (root === null) return;
    workspace.selectTreeNode(row.path);
    const kind = row.node === null ? "directory" : row.node.entry.kind;
    const isRoot = row.node === null;
    const items: ContextMenuItem[] = [];
    if (kind === "file") {
      items.push({ id: "open", label: t("fileTree.open"), run: () => void tabs.openFileByPath(row.path) });
      items.push({ id: "openSplit", label: t("fileTree.openInSplit"), run: () => void tabs.openFileByPath(row.path, "splitRight") });
    }
    items.push(...pathItems(row.path, kind));
    items.push(...createItems(kind === "directory" ? row.path : root));
    if (!isRoot) {
      items.push({ id: "copy", label: t("fileTree.copy"), dividerBefore: true, run: () => void actions.copyFromTree(row.path) });
      items.push({ id: "cut", label: `${t("fileTree.cut")}\tCtrl+X`, run: () => actions.cutFromTree(row.path) });
    }
    if (kind === "directory") {
      items.push({
        id: "paste",
        label: `${t("fileTree.paste")}\tCtrl+V`,
        disabled: pasteDecision(actions.cutEntry, row.path) !== "move",
        run: () => void actions.pasteIntoTree(row.path),
      });
    }
    if (!isRoot) {
      items.push({ id: "rename", label: `${t("fileTree.rename")}\tF2`, dividerBefore: true, run: () => actions.setRenamingPath(row.path) });
      items.push({ id: "delete", label: t("fileTree.delete"), danger: true, run: () => void actions.deleteFromTree(row.path) });
    }
    openContextMenu({ x: event.clientX, y: event.clientY, title: displayRelativePath(row.path, root), items });
  };

  const openEmptyMenu = (event: ReactMouseEvent) => {
    event.preventDefault();
    const root = workspacePath;
    openContextMenu({
      x: event.clientX,
      y: event.clientY,
      title: root ?? t("fileTree.noWorkspace"),
      items: [
        { id: "openFolder", label: t("fileTree.openFolder"), run: () => void workspace.openWorkspace() },
        { id: "refresh", label: t("fileTree.refresh"), disabled: root === null, run: () => void workspace.refreshWorkspace() },
        ...createItems(root ?? undefined).map((item) => ({ ...item, disabled: root === null })),
        {
          id: "paste",
          label: `${t("fileTree.paste")}\tCtrl+V`,
          disabled: root === null || pasteDecision(actions.cutEntry, root) !== "move",
          run: () => root !== null && void actions.pasteIntoTree(root),
        },
      ],
    });
  };

  const openListedMenu = (event: ReactMouseEvent, path: string, title: string, split: boolean) => {
    event.preventDefault();
    const items: ContextMenuItem[] = [{ id: "open", label: t("fileTree.open"), run: () => void tabs.openFileByPath(path) }];
    if (split) items.push({ id: "openSplit", label: t("fileTree.openInSplit"), run: () => void tabs.openFileByPath(path, "splitRight") });
    items.push(...pathItems(path, "file"));
    openContextMenu({ x: event.clientX, y: event.clientY, title, items });
  };

  const openSearchResult = (path: string, line: number, column: number) => {
    void tabs.openFileByPath(path).then(() => {
      workspace.selectTreeNode(path);
      tabs.setTargetLocation({ path, line, column, query: search.resultsQuery });
    });
  };

  const noWorkspace = workspacePath === null;
  const selectedIsRoot = selectedPath === null || (workspacePath !== null && pathsEqual(selectedPath, workspacePath));

  const renderRow = (row: TreeRow) => {
    const entry = row.node?.entry ?? null;
    const isRoot = entry === null;
    const directory = isRoot || entry.kind === "directory";
    const expanded = isRoot ? rootExpanded : (row.node?.expanded ?? false);
    const selected = selectedPath !== null && pathsEqual(selectedPath, row.path);
    const cut = actions.cutEntry !== null && pathsEqual(actions.cutEntry.path, row.path);
    return (
      <div
        key={row.path}
        role="treeitem"
        aria-level={row.depth + 1}
        aria-selected={selected}
        aria-expanded={directory ? expanded : undefined}
        tabIndex={selected ? 0 : -1}
        className={`tree-row${selected ? " selected" : ""}${cut ? " cut" : ""}${isRoot ? " tree-root-row" : ""}`}
        style={{ height: TREE_ROW_HEIGHT, paddingLeft: treeRowIndent(row.depth) }}
        data-tree-path={row.path}
        data-tree-directory-drop-path={directory ? row.path : undefined}
        onClick={(event) => {
          event.stopPropagation();
          if (actions.renamingPath !== row.path) activateRow(row, event.altKey);
        }}
        onKeyDown={(event) => onRowKeyDown(event, row)}
        onPointerDown={(event) => onRowPointerDown(event, row)}
        onContextMenu={(event) => openRowMenu(event, row)}
        title={row.path}
      >
        <span className={`tree-chevron${directory ? (expanded ? " expanded" : " collapsed") : ""}`} aria-hidden="true" />
        {entry ? <FileIcon entry={entry} /> : <span className="tree-icon tree-icon-folder" aria-hidden="true" />}
        {actions.renamingPath === row.path && entry ? (
          <input
            className="tree-rename-input"
            defaultValue={entry.name}
            autoFocus
            spellCheck={false}
            onClick={(event) => event.stopPropagation()}
            onFocus={(event) => event.currentTarget.select()}
            onKeyDown={(event) => {
              event.stopPropagation();
              if (event.key === "Enter") void actions.renameFromTree(row.path, event.currentTarget.value);
              else if (event.key === "Escape") actions.setRenamingPath(null);
            }}
            onBlur={() => actions.setRenamingPath(null)}
          />
        ) : (
          <span className="tree-name">{isRoot ? "/" : entry.name}</span>
        )}
      </div>
    );
  };

  const visibleResults = search.results.slice(0, SEARCH_VISIBLE_RESULTS);

  return (
    <div className="file-tree">
      <div className="file-tree-header">
        <span className="file-tree-title">{t("fileTree.files")}</span>
        <button type="button" className="file-tree-tool" title={t("fileTree.openFolder")} aria-label={t("fileTree.openFolder")} onClick={() => void workspace.openWorkspace()}>
          ⌂
        </button>
        <button
          type="button"
          className="file-tree-tool"
          title={t("fileTree.refresh")}
          aria-label={t("fileTree.refresh")}
          disabled={noWorkspace || treeLoading}
          onClick={() => void workspace.refreshWorkspace()}
        >
          ↻
        </button>
      </div>
      <div className="file-tree-actions">
        <button type="button" disabled={noWorkspace} onClick={() => void actions.createEntry("file")}>
          {t("fileTree.newFile")}
        </button>
        <button type="button" disabled={noWorkspace} onClick={() => void actions.createEntry("directory")}>
          {t("fileTree.newFolder")}
        </button>
        <button type="button" disabled={noWorkspace} onClick={() => void actions.createEntry("mindmap")}>
          {t("fileTree.newMindMap")}
        </button>
        <button type="button" disabled={selectedIsRoot} onClick={() => selectedPath && actions.setRenamingPath(selectedPath)}>
          {t("fileTree.rename")}
        </button>
        <button type="button" disabled={selectedIsRoot} onClick={() => selectedPath && void actions.deleteFromTree(selectedPath)}>
          {t("fileTree.delete")}
        </button>
      </div>
      <div className="file-tree-workspace" title={workspacePath ?? undefined}>
        {workspacePath ?? t("fileTree.noWorkspace")}
      </div>
      <form
        className="file-tree-search"
        onSubmit={(event) => {
          event.preventDefault();
          if (!search.loading) search.run();
        }}
      >
        <input
          ref={searchField}
          type="search"
          value={search.query}
          placeholder={t("fileTree.searchWorkspace")}
          aria-label={t("fileTree.searchWorkspace")}
          disabled={noWorkspace}
          spellCheck={false}
          onChange={(event) => search.updateQuery(event.target.value)}
        />
        <button type="submit" disabled={noWorkspace || search.loading}>
          {t("fileTree.search")}
        </button>
      </form>
      <div
        ref={listRef}
        className="file-tree-list"
        role="tree"
        onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
        onClick={() => workspacePath !== null && workspace.selectTreeNode(workspacePath)}
        onContextMenu={openEmptyMenu}
      >
        <div style={{ height: start * TREE_ROW_HEIGHT }} aria-hidden="true" />
        {rows.slice(start, end).map(renderRow)}
        <div style={{ height: (rows.length - end) * TREE_ROW_HEIGHT }} aria-hidden="true" />
      </div>
      {actions.notice !== null && (
        <div className="file-tree-notice" role="status">
          {actions.notice}
        </div>
      )}
      <ExplorerSection section={results} titleKey="fileTree.results" keys={RESULTS_KEYS} openContextMenu={openContextMenu}>
        {search.loading ? (
          <div className="file-tree-empty">{t("fileTree.searching")}</div>
        ) : visibleResults.length === 0 ? (
          <div className="file-tree-empty">{t("fileTree.noResults")}</div>
        ) : (
          <ol className="file-tree-results">
            {visibleResults.map((hit, index) => (
              <li key={`${hit.path}:${hit.line}:${hit.column}:${index}`}>
                <button
                  type="button"
                  className="file-tree-result"
                  onClick={() => openSearchResult(hit.path, hit.line, hit.column)}
                  onContextMenu={(event) =>
                    openListedMenu(event, hit.path, `${displayRelativePath(hit.path, workspacePath)}:${hit.line}:${hit.column}`, false)
                  }
                >
                  <span className="file-tree-result-index">{index + 1}</span>
                  <span className="file-tree-result-path">{displayRelativePath(hit.path, workspacePath)}</span>
                  <span className="file-tree-result-preview">
                    {hit.line}:{hit.column} {hit.preview}
                  </span>
                </button>
              </li>
            ))}
          </ol>
        )}
      </ExplorerSection>
      <ExplorerSection section={recent} titleKey="fileTree.recent" keys={RECENT_KEYS} openContextMenu={openContextMenu}>
        {recentFiles.length === 0 ? (
          <div className="file-tree-empty">{t("fileTree.noRecentFiles")}</div>
        ) : (
          <ul className="file-tree-results">
            {recentFiles.map((path) => (
              <li key={path}>
                <button
                  type="button"
                  className="file-tree-result"
                  title={path}
                  onClick={() => void tabs.openFileByPath(path)}
                  onContextMenu={(event) => openListedMenu(event, path, displayRelativePath(path, workspacePath), true)}
                >
                  <span className="file-tree-result-path">{displayRelativePath(path, workspacePath)}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </ExplorerSection>
      {drag?.active && (
        <div className="file-tree-drag-preview" style={{ left: drag.x + 12, top: drag.y + 12 }} aria-hidden="true">
          <strong>{drag.entry.name}</strong>
          <span>{drag.hint}</span>
        </div>
      )}
    </div>
  );
}

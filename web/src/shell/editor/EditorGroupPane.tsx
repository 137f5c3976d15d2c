import {
  type DragEvent as ReactDragEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent, useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import type { ContextMenuItem } from "../../shared/ContextMenu";
import { FILE_PATH_DRAG_TYPE, groupSplitDirection, tabDragStarted, tabDropSide } from "../../workbench/documents/model/drop";
import { editorViewMode, isPreviewOnlyGroup, reconcileResidentEditorTabIds, type EditorGroup } from "../../workbench/documents/model/editor-layout";
import type { EditorWorkbenchOperations } from "../../workbench/panes/operations";
import { EditorPane } from "./EditorPane";
import { isPathBackedTab, type EditorTab } from "../../workbench/documents/model/tabs";

type TabDrag = { tabId: string; name: string; startX: number; startY: number; pointerId: number; active: boolean; x: number; y: number };

function boxOf(element: Element) {
  const rect = element.getBoundingClientRect();
  return { left: rect.left, top: rect.top, width: rect.width, height: rect.height };
}

/**
 * Where a tab dragged to (x, y) lands: a tab bar (before or after the tab
 * under the pointer, else at its end), or a group body to split, or nowhere.
 */
function dropTargetAt(x: number, y: number) {
  const element = document.elementFromPoint(x, y);
  const groupElement = element?.closest<HTMLElement>("[data-editor-group-id]");
  const groupId = groupElement?.dataset.editorGroupId;
  if (!element || !groupElement || !groupId || groupElement.dataset.previewOnly === "true") return null;
  const tabElement = element.closest<HTMLElement>(".editor-tab[data-tab-id]");
  if (tabElement) {
    return { kind: "bar" as const, groupId, anchor: tabElement.dataset.tabId ?? null, side: tabDropSide(boxOf(tabElement), x) };
  }
  if (element.closest(".editor-tabs")) return { kind: "bar" as const, groupId, anchor: null, side: "after" as const };
  return { kind: "split" as const, groupId, direction: groupSplitDirection(boxOf(groupElement), { x, y }) };
}

export type EditorGroupPaneProps = { group: EditorGroup; active: boolean; operations: EditorWorkbenchOperations };

/** One group: its tab bar and the panes of the tabs shown in it, with drags and drops. */
export function EditorGroupPane({ group, active, operations }: EditorGroupPaneProps) {
  const { t } = useI18n();
  const { state, layout } = operations;
  const tabs = group.tabIds.map((id) => state.tabs.find((tab) => tab.id === id)).filter((tab): tab is EditorTab => !!tab);
  const previewOnly = isPreviewOnlyGroup(group);
  const [resident, setResident] = useState<string[]>([]);
  // Panes of tabs shown before stay mounted while their tab stays in the group.
  const residentIds = reconcileResidentEditorTabIds(resident, group);
  if (residentIds !== resident) setResident(residentIds);
  const barRef = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<TabDrag | null>(null);
  const dragged = useRef(false);

  // The active tab sits in the middle of the bar when it or the tabs change and on resize.
  const activeTabId = group.activeTabId;
  const tabKey = group.tabIds.join("\n");
  useLayoutEffect(() => {
    const bar = barRef.current;
    if (!bar) return;
    const centre = () => {
      const tab = bar.querySelector<HTMLElement>(".editor-tab.active");
      if (tab) bar.scrollLeft = tab.offsetLeft + tab.offsetWidth / 2 - bar.clientWidth / 2;
    };
    centre();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(centre);
    observer.observe(bar);
    return () => observer.disconnect();
  }, [activeTabId, tabKey]);

  useEffect(() => {
    if (!drag) return;
    const onMove = (event: PointerEvent) => {
      if (event.pointerId !== drag.pointerId) return;
      if (!drag.active && !tabDragStarted({ x: drag.startX, y: drag.startY }, { x: event.clientX, y: event.clientY })) return;
      setDrag({ ...drag, active: true, x: event.clientX, y: event.clientY });
    };
    const onUp = (event: PointerEvent) => {
      if (event.pointerId !== drag.pointerId) return;
      setDrag(null);
      if (!drag.active) return;
      dragged.current = true;
      const target = dropTargetAt(event.clientX, event.clientY);
      if (!target) return;
      if (target.kind === "bar") layout.moveTabInEditor(group.id, target.groupId, drag.tabId, target.anchor, target.side);
      else if (target.groupId !== group.id || group.tabIds.length > 1) {
        layout.splitTabInEditor(target.groupId, drag.tabId, target.direction, { pruneEmptied: true });
      }
    };
    const onCancel = () => setDrag(null);
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onCancel);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onCancel);
    };
  }, [drag, group.id, group.tabIds.length, layout]);

  const startDrag = (event: ReactPointerEvent<HTMLElement>, tab: EditorTab) => {
    if (event.button !== 0 || (event.target instanceof Element && event.target.closest(".editor-tab-close"))) return;
    dragged.current = false;
    setDrag({ tabId: tab.id, name: tab.name, startX: event.clientX, startY: event.clientY, pointerId: event.pointerId, active: false, x: 0, y: 0 });
  };

  const tabMenu = (event: ReactMouseEvent, tab: EditorTab) => {
    event.preventDefault();
    event.stopPropagation();
    const items: ContextMenuItem[] = [
      { id: "close", label: t("tabs.close"), run: () => void layout.closeTab(group.id, tab.id) },
      { id: "closeOthers", label: t("tabs.closeOthers"), disabled: group.tabIds.length < 2, run: () => layout.closeOtherTabs(group.id, tab.id) },
      { id: "splitRight", label: t("editor.splitRightAction"), dividerBefore: true, run: () => layout.splitTabInEditor(group.id, tab.id, "right") },
      { id: "splitDown", label: t("editor.splitDownAction"), run: () => layout.splitTabInEditor(group.id, tab.id, "down") },
    ];
    if (tab.kind === "web") {
      items.push({ id: "copyUrl", label: t("web.copyUrl"), dividerBefore: true, run: () => operations.copyPathText(tab.path, false) });
    } else if (tab.kind !== "plugin") {
      const path = tab.kind === "diff" ? (tab.sourcePath ?? tab.path) : tab.path;
      items.push(
        { id: "reveal", label: t("contextMenu.revealInFileExplorer"), dividerBefore: true, run: () => void operations.revealInFileExplorer(path) },
        { id: "copyRelative", label: t("contextMenu.copyRelativePath"), run: () => operations.copyPathText(path, true) },
        { id: "copyAbsolute", label: t("contextMenu.copyAbsolutePath"), run: () => operations.copyPathText(path, false) },
      );
    }
    if (isPathBackedTab(tab)) {
      items.push({ id: "agent", label: t("fileTree.addToAgentChat"), dividerBefore: true, run: () => operations.addPathToAgentChat(tab.path) });
    }
    operations.openContextMenu({ x: event.clientX, y: event.clientY, title: tab.name, items });
  };

  const acceptsDrop = (event: ReactDragEvent) => {
    if (previewOnly) return false;
    const types = [...event.dataTransfer.types];
    return types.includes(FILE_PATH_DRAG_TYPE) || types.includes("Files") || types.includes("text/uri-list");
  };

  const activeTab = tabs.find((tab) => tab.id === group.activeTabId) ?? null;

  return (
    <section
      className={`editor-group${active ? " active" : ""}`}
      data-editor-group-id={group.id}
      data-preview-only={previewOnly || undefined}
      onPointerDown={() => operations.layout.activateGroup(group.id)}
      onDragOver={(event) => {
        if (!acceptsDrop(event) || (event.target instanceof Element && event.target.closest(".editor-tabs"))) return;
        event.preventDefault();
      }}
      onDrop={(event) => {
        if (!acceptsDrop(event)) return;
        event.preventDefault();
        const element = event.currentTarget;
        operations.files.dropOnGroup(group.id, event.dataTransfer, boxOf(element), { x: event.clientX, y: event.clientY });
      }}
    >
      {previewOnly ? (
        <div className="editor-tabs editor-tabs-label">{activeTab?.name ?? ""}</div>
      ) : (
        <div
          ref={barRef}
          className="editor-tabs"
          role="tablist"
          aria-label={t("editor.groupTabs")}
          onWheel={(event) => {
            const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
            event.currentTarget.scrollLeft += delta;
          }}
        >
          {tabs.length === 0 && <span className="editor-tabs-empty">{t("tabs.noTabs")}</span>}
          {tabs.map((tab) => (
            <div
              key={tab.id}
              role="tab"
              tabIndex={0}
              aria-selected={tab.id === group.activeTabId}
              className={`editor-tab${tab.id === group.activeTabId ? " active" : ""}${tab.dirty ? " dirty" : ""}${drag?.active && drag.tabId === tab.id ? " dragging" : ""}`}
              data-tab-id={tab.id}
              title={tab.path}
              onPointerDown={(event) => startDrag(event, tab)}
              onClick={(event) => {
                if (dragged.current) {
                  dragged.current = false;
                  return;
                }
                if (event.altKey) layout.splitTabInEditor(group.id, tab.id, "down");
                else layout.selectTabInGroup(group.id, tab.id);
              }}
              onContextMenu={(event) => tabMenu(event, tab)}
            >
              <span className="editor-tab-name">{tab.name}</span>
              {tab.dirty && <span className="editor-tab-dirty" title={t("tabs.unsavedChanges")} aria-label={t("tabs.unsavedChanges")} />}
              <button
                type="button"
                className="editor-tab-close"
                aria-label={t("tabs.closeName", { name: tab.name })}
                title={t("tabs.close")}
                onClick={(event) => {
                  event.stopPropagation();
                  void layout.closeTab(group.id, tab.id);
                }}
              >
                ×
              </button>
            </div>
          ))}
        </div>
      )}
      <div className="editor-group-body">
        {residentIds.map((id) => {
          const tab = tabs.find((known) => known.id === id);
          if (!tab) return null;
          return (
            <EditorPane
              key={id}
              tab={tab}
              groupId={group.id}
              viewMode={editorViewMode(group, id)}
              active={id === group.activeTabId}
              operations={operations}
            />
          );
        })}
      </div>
      {drag?.active && (
        <div className="editor-tab-drag-label" style={{ left: drag.x + 12, top: drag.y + 12 }} aria-hidden="true">
          {t("tabs.dragToSplitName", { name: drag.name })}
        </div>
      )}
    </section>
  );
}

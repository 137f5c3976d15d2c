import { type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent, useCallback, useMemo, useRef, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { errorI18nMessage } from "../../shared/i18n/model/translate";
import { useClipboardAccess } from "../../shared/ClipboardAccessProvider";
import { copyTextToClipboard } from "../../shared/clipboard";
import { buildCodeNavigationRequest, runCodeNavigation, type CodeNavigationKind } from "./code-navigation";
import { getEditorDocumentContent } from "../../workbench/documents/model/document-store";
import type { EditorViewMode } from "../../workbench/documents/model/editor-layout";
import { canSaveTab } from "../../workbench/documents/model/save";
import type { EditorTab } from "../../workbench/documents/model/tabs";
import type { EditorWorkbenchOperations } from "../../workbench/panes/operations";
import { createScrollRatioReporter, editorSplitResizing, publishScrollRatio } from "../../workbench/panes/model/scroll-sync";
import { RegisteredEditorPaneHeader, RegisteredEditorPaneView, type EditorEngineHandle } from "../../workbench/panes/registry";

/** A tab whose view nobody registered yet: its name and path, read-only. */
function UnregisteredPane({ tab }: { tab: EditorTab }) {
  return (
    <div className="editor-pane-placeholder" aria-readonly="true">
      <strong>{tab.name}</strong>
      <span>{tab.path}</span>
    </div>
  );
}

export type EditorPaneProps = {
  tab: EditorTab;
  groupId: string;
  viewMode: EditorViewMode;
  active: boolean;
  operations: EditorWorkbenchOperations;
};

/** One tab's view in a group: the registered header (breadcrumbs over text), the registered view, code navigation and the pane's menu. */
export function EditorPane({ tab, groupId, viewMode, active, operations }: EditorPaneProps) {
  const { t } = useI18n();
  const { requestClipboardReadAccess } = useClipboardAccess();
  const engine = useRef<EditorEngineHandle | null>(null);
  const [cursorLine, setCursorLine] = useState(1);
  const { state, setStatus } = operations;
  const target = state.targetLocation && state.targetLocation.path === tab.path ? state.targetLocation : null;
  // A new target location moves the cursor line the symbols follow.
  const [seenTarget, setSeenTarget] = useState<number | null>(null);
  if (target && target.counter !== seenTarget) {
    setSeenTarget(target.counter);
    setCursorLine(target.line);
  }

  const navigate = useCallback(
    async (kind: CodeNavigationKind, position?: { line: number; column: number }) => {
      const handle = engine.current;
      if (!handle || tab.largeFile) return;
      const request = buildCodeNavigationRequest(
        tab,
        getEditorDocumentContent(tab),
        state.workspacePath,
        position ?? handle.cursor(),
        handle.selectionText(),
      );
      try {
        const outcome = await runCodeNavigation(kind, request);
        if (outcome.location) await operations.openEditorLocation(outcome.location.path, outcome.location.line, outcome.location.column);
        setStatus(outcome.status);
      } catch (error) {
        setStatus(errorI18nMessage(error));
      }
    },
    [operations, setStatus, state.workspacePath, tab],
  );

  const addSelectionToAgent = useCallback(
    () => operations.addSelectionToAgentChat(engine.current?.selectionSnapshot() ?? null, tab),
    [operations, tab],
  );

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.key === "F12" && !event.ctrlKey && !event.altKey && !event.metaKey) {
      event.preventDefault();
      void navigate(event.shiftKey ? "references" : "definition");
    } else if (event.altKey && !event.ctrlKey && !event.shiftKey && !event.metaKey && event.key.toLowerCase() === "l" && viewMode === "editor") {
      event.preventDefault();
      addSelectionToAgent();
    }
  };

  const onMouseDown = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (event.button !== 0 || !event.ctrlKey || viewMode === "markdownPreview" || tab.largeFile) return;
    const position = engine.current?.positionAtPoint(event.clientX, event.clientY);
    if (position) void navigate("definitionOrDeclaration", position);
  };

  const onContextMenu = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (event.defaultPrevented || !engine.current) return;
    event.preventDefault();
    const handle = engine.current;
    const editable = !tab.readonly && !tab.largeFile;
    operations.openContextMenu({
      x: event.clientX,
      y: event.clientY,
      title: tab.name,
      items: [
        { id: "copy", label: t("menu.edit.copy"), disabled: handle.selectionText() === "", run: () => void copyTextToClipboard(handle.selectionText()) },
        {
          id: "paste",
          label: `${t("menu.edit.paste")}  Ctrl+V`,
          disabled: !editable,
          run: () =>
            void requestClipboardReadAccess().then((allowed) => {
              if (!allowed) return;
              handle.focus();
              document.execCommand("paste");
            }),
        },
        { id: "agent", label: `${t("editor.addSelectionToAgentChat")}  Alt+L`, run: addSelectionToAgent },
        { id: "definition", label: `${t("editor.goToDefinition")}  F12`, dividerBefore: true, disabled: tab.largeFile, run: () => void navigate("definition") },
        { id: "declaration", label: t("editor.goToDeclaration"), disabled: tab.largeFile, run: () => void navigate("declaration") },
        { id: "references", label: `${t("editor.findReferences")}  Shift+F12`, disabled: tab.largeFile, run: () => void navigate("references") },
        { id: "save", label: t("editor.save"), dividerBefore: true, disabled: !canSaveTab(tab), run: () => void operations.files.saveActiveTab() },
        { id: "splitRight", label: t("editor.splitRightAction"), run: () => operations.layout.splitTabInEditor(groupId, tab.id, "right") },
        { id: "splitDown", label: t("editor.splitDownAction"), run: () => operations.layout.splitTabInEditor(groupId, tab.id, "down") },
      ],
    });
  };

  const onEngine = useCallback((handle: EditorEngineHandle | null) => {
    engine.current = handle;
  }, []);
  const { recordEditorCursorLocation, updateTabContent } = operations;
  const onCursorChange = useCallback(
    (position: { line: number; column: number }) => {
      setCursorLine(position.line);
      if (active) recordEditorCursorLocation({ path: tab.path, ...position });
    },
    [active, recordEditorCursorLocation, tab.path],
  );
  const onChange = useCallback((content: string) => updateTabContent(tab.id, content), [tab.id, updateTabContent]);
  const { updateTab } = operations;
  const onTabChange = useCallback((change: Partial<EditorTab>) => updateTab?.(tab.id, change), [tab.id, updateTab]);
  // This view's scroll ratio goes to the other views of the same document.
  const [scrollSource] = useState(() => ({}));
  const reportScrollRatio = useMemo(
    () => createScrollRatioReporter((ratio) => publishScrollRatio(tab.id, ratio, scrollSource), () => editorSplitResizing.current),
    [scrollSource, tab.id],
  );

  return (
    <div className="editor-pane" data-tab-id={tab.id} data-view-mode={viewMode} hidden={!active} aria-label={t("editor.aria", { name: tab.name })}>
      <RegisteredEditorPaneHeader tab={tab} cursorLine={cursorLine} operations={operations} />
      <div className="editor-host" onKeyDown={onKeyDown} onMouseDown={onMouseDown} onContextMenu={onContextMenu}>
        <RegisteredEditorPaneView
          tab={tab}
          groupId={groupId}
          viewMode={viewMode}
          active={active}
          targetLocation={target}
          saveSignal={state.saveSignal}
          onChange={onChange}
          onEngine={onEngine}
          onCursorChange={onCursorChange}
          onScrollRatio={reportScrollRatio}
          operations={operations}
          keymapPreset={operations.keymapPreset}
          searchClearSignal={operations.searchClearSignal}
          onTabChange={onTabChange}
          onStatus={setStatus}
          fallback={<UnregisteredPane tab={tab} />}
        />
      </div>
    </div>
  );
}

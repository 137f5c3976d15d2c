// The view of a text or diff tab: the chosen engine mounted in the pane, the
// find bar, and for large files the chunk toolbar.
import { type KeyboardEvent as ReactKeyboardEvent, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useI18n } from "../../../shared/i18n/I18nProvider";
import { errorI18nMessage } from "../../../shared/i18n/model/translate";
import { getEditorDocumentContent } from "../../../workbench/documents/model/document-store";
import { EditorPaneFindBar } from "../find/EditorPaneFindBar";
import { isFindShortcut } from "../find/model/find-state";
import { useEditorFind } from "../find/useEditorFind";
import { normalizeKeymapPreset } from "../model/keymaps";
import type { EditorPaneViewProps } from "../../../workbench/panes/registry";
import type { EditorTab } from "../../../workbench/documents/model/tabs";
import { CodeMirrorEditorEngine } from "./CodeMirrorEditorEngine";
import { clearFocusedEditorSelectionSource, setFocusedEditorSelectionSource } from "./focused-editor";
import { largeFileChunkOffset, readLargeFileTabChunk, type LargeFileDirection } from "./large-file";
import { LargeFileViewerEngine } from "./LargeFileViewerEngine";
import { chooseEditorEngineKind, isAffectedWindowsChromiumImeRuntime, type EditorEngineKind } from "./model/runtime";
import { TextareaEditorEngine } from "./TextareaEditorEngine";
import type { EditorDocument, EditorEngine } from "./types";
import "./engines.css";

function editorDocumentOf(tab: EditorTab): EditorDocument {
  return {
    id: tab.id,
    path: tab.path,
    name: tab.name,
    kind: tab.kind ?? "file",
    languageId: tab.languageId,
    treeSitterGrammar: tab.treeSitterGrammar,
    content: getEditorDocumentContent(tab),
    encoding: tab.encoding,
  };
}

function createEngine(kind: EditorEngineKind, tab: EditorTab, keymapPreset: string, userAgent: string): EditorEngine {
  if (kind === "largeFile") return new LargeFileViewerEngine();
  if (kind === "textarea") return new TextareaEditorEngine(tab.readonly);
  return new CodeMirrorEditorEngine({
    keymapPreset: normalizeKeymapPreset(keymapPreset),
    autocorrect: isAffectedWindowsChromiumImeRuntime(userAgent),
    readOnly: tab.readonly || tab.kind === "diff",
  });
}

function LargeFileToolbar({ tab, onPage }: { tab: EditorTab; onPage: (direction: LargeFileDirection) => void }) {
  const { t } = useI18n();
  return (
    <div className="large-file-toolbar" role="toolbar">
      <span>{t("editor.largeFileMode")}</span>
      <button type="button" disabled={largeFileChunkOffset(tab, "previous") === null} onClick={() => onPage("previous")}>
        {t("editor.previous")}
      </button>
      <button type="button" disabled={largeFileChunkOffset(tab, "next") === null} onClick={() => onPage("next")}>
        {t("editor.next")}
      </button>
    </div>
  );
}

export function TextEditorPane(props: EditorPaneViewProps) {
  const { tab, active, targetLocation, saveSignal, onChange, onEngine, onCursorChange, onScrollRatio, keymapPreset = "default", searchClearSignal = 0, onTabChange, onStatus } = props;
  const host = useRef<HTMLDivElement>(null);
  const engineRef = useRef<EditorEngine | null>(null);
  const [engineVersion, setEngineVersion] = useState(0);
  const userAgent = typeof navigator === "undefined" ? "" : navigator.userAgent;
  const kind = chooseEditorEngineKind(tab, userAgent);
  const readOnly = tab.readonly || tab.kind === "diff";
  const latest = useRef({ tab, keymapPreset, onChange, onCursorChange, onScrollRatio });
  useLayoutEffect(() => {
    latest.current = { tab, keymapPreset, onChange, onCursorChange, onScrollRatio };
  });

  // One engine per engine kind; a new kind destroys the old engine.
  useLayoutEffect(() => {
    const element = host.current;
    if (!element) return;
    const { tab: current, keymapPreset: preset } = latest.current;
    const engine = createEngine(kind, current, preset, userAgent);
    engine.mount(element);
    engine.setDocument(editorDocumentOf(current));
    engineRef.current = engine;
    const unsubscribe = [
      engine.onDidChange((change) => latest.current.onChange(change.content)),
      engine.onDidScroll((ratio) => latest.current.onScrollRatio(ratio)),
      engine.onDidSelectionChange(() => {
        const position = engine.getCursorPosition();
        if (position) latest.current.onCursorChange(position);
      }),
    ];
    onEngine({
      cursor: () => engine.getCursorPosition() ?? { line: 1, column: 1 },
      selectionText: () => engine.getSelection()?.text ?? "",
      selectionSnapshot: () => engine.getSelection(),
      positionAtPoint: (x, y) => engine.positionAtClientPoint(x, y),
      focus: () => engine.focus(),
    });
    setEngineVersion((version) => version + 1);
    return () => {
      for (const stop of unsubscribe) stop();
      onEngine(null);
      engineRef.current = null;
      engine.destroy();
    };
  }, [kind, onEngine, userAgent]);

  // A different tab in the same engine starts a fresh document.
  const shownTab = useRef<string | null>(null);
  useLayoutEffect(() => {
    const engine = engineRef.current;
    if (!engine) return;
    if (shownTab.current !== null && shownTab.current !== tab.id) engine.setDocument(editorDocumentOf(latest.current.tab));
    shownTab.current = tab.id;
  }, [engineVersion, tab.id]);

  // Text replaced from outside (saved, reloaded, a draft, a new chunk) or a new language.
  useLayoutEffect(() => {
    const engine = engineRef.current;
    if (!engine) return;
    const current = latest.current.tab;
    engine.syncDocumentContent(editorDocumentOf(current));
    if (!current.dirty) engine.markClean();
  }, [engineVersion, tab.contentVersion, tab.revision, tab.languageId, tab.treeSitterGrammar, saveSignal]);

  useEffect(() => {
    if (engineRef.current instanceof CodeMirrorEditorEngine) engineRef.current.setReadOnly(readOnly);
  }, [engineVersion, readOnly]);

  useEffect(() => {
    engineRef.current?.setKeymapPreset(normalizeKeymapPreset(keymapPreset));
  }, [engineVersion, keymapPreset]);

  // Navigation, search results and symbols put the cursor (or the result's selection) here.
  const targetCounter = targetLocation?.counter ?? null;
  useEffect(() => {
    const engine = engineRef.current;
    if (!engine || !targetLocation) return;
    if (targetLocation.query) {
      engine.highlightSearchResult({ line: targetLocation.line, column: targetLocation.column }, targetLocation.query);
      engine.focus();
    } else engine.goToPosition(targetLocation.line, targetLocation.column);
    // Only a new target (its counter) moves the cursor.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [engineVersion, targetCounter]);

  const engineGetter = useCallback(() => engineRef.current, []);
  const replaceAllowed = !tab.readonly && !tab.largeFile && tab.kind !== "diff";
  const find = useEditorFind(engineGetter, replaceAllowed);
  const { close: closeFind, reapply: reapplyFind } = find;
  useEffect(() => {
    if (!active) closeFind(false);
  }, [active, closeFind, tab.id]);
  const seenClearSignal = useRef(searchClearSignal);
  useEffect(() => {
    if (seenClearSignal.current === searchClearSignal) return;
    seenClearSignal.current = searchClearSignal;
    reapplyFind();
  }, [reapplyFind, searchClearSignal]);

  // The workspace search shortcut takes this editor's selection while it has the focus.
  const owner = useRef({});
  useEffect(() => {
    const self = owner.current;
    return () => clearFocusedEditorSelectionSource(self);
  }, []);
  const onFocus = () => setFocusedEditorSelectionSource(owner.current, () => engineRef.current?.getSelection()?.text ?? null);

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.defaultPrevented || !isFindShortcut(event)) return;
    event.preventDefault();
    find.open();
  };

  const page = async (direction: LargeFileDirection) => {
    const offset = largeFileChunkOffset(tab, direction);
    if (offset === null || !onTabChange) return;
    try {
      const { change, status } = await readLargeFileTabChunk(tab, offset);
      onTabChange(change);
      engineRef.current?.clearSearchHighlight();
      onStatus?.(status);
    } catch (error) {
      onStatus?.(errorI18nMessage(error));
    }
  };

  return (
    <div className="text-editor-pane" data-engine={kind} onKeyDown={onKeyDown} onFocus={onFocus}>
      {tab.largeFile && <LargeFileToolbar tab={tab} onPage={(direction) => void page(direction)} />}
      <EditorPaneFindBar find={find} replaceAllowed={replaceAllowed} />
      <div ref={host} className="text-editor-host" />
    </div>
  );
}

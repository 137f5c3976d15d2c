// A mind map tab: the drawn map (edited with mouse and keyboard) or its JSON
// source. Every map change is written back into the tab's text after a short
// pause, and outside changes of the text (source view, reload, import) are
// drawn again, so saving, drafts and reloads work as for any text file.
import MindElixir, { type MindElixirData, type Topic } from "mind-elixir";
import "mind-elixir/style.css";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { errorI18nMessage, i18nMessage } from "../../shared/i18n/model/translate";
import { pickFile, pickSavePath } from "../../platform/bridge";
import { openFile, saveFile, saveImageFile } from "../../platform/bridge/commands";
import { getEditorDocumentContent, subscribeEditorDocumentContent } from "../../workbench/documents/model/document-store";
import type { EditorPaneViewProps } from "../../workbench/panes/registry";
import {
  mindMapBaseName,
  mindMapDocumentFromData,
  normalizeMindMapData,
  parseMindMapDocumentContent,
  serializeMindMapDocument,
  type MindMapDocument,
  type MindMapParseError,
} from "../../workbench/documents/model/mindmap/document";
import { renderMindMapPng } from "./export-png";
import { withBranchLineStyle, type BranchLineStyle } from "./model/line-styles";
import { decorateHierarchyLines, drawnLineStyle, LINE_HIT_CLASS } from "./map-lines";
import { BranchLinePanel, LinkPanel, type ArrowRecord } from "./MindMapPanels";
import { nodeMenuEntries, type NodeMenuAction } from "./node-menu";
import { isWebLink } from "../../workbench/documents/model/mindmap/page-addresses";
import {
  isMarkdownFileName,
  markdownSavePath,
  markdownToMindMapDocument,
  mindMapDocumentToMarkdown,
  pngSavePath,
  proposedMarkdownPath,
  proposedPngPath,
} from "./model/outline";
import { buildMindMapTheme, documentStyleVariables, primaryColour } from "./theme";
import "./mindmap.css";
import { confirmAction } from "../../shared/confirm";

export const MIND_MAP_SYNC_DELAY_MS = 40;
export const MIND_MAP_REFRESH_DEBOUNCE_MS = 80;

type Mode = "map" | "source";
type LinkPick = { sourceId: string; bidirectional: boolean };

function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

/**
 * The component's live data, without the JSON round trip its getData makes:
 * normalising copies what it keeps and skips the nodes' parent links.
 */
function componentData(instance: MindElixir): MindElixirData {
  return {
    nodeData: instance.isFocusMode ? instance.nodeDataBackup : instance.nodeData,
    arrows: instance.arrows,
    summaries: instance.summaries,
    direction: instance.direction,
    compact: instance.compact,
    meta: instance.meta,
  };
}

/** The normalised serialisation of the component's data, or null when its root is not a valid node. */
export function serializeMindMapData(data: MindElixirData): string | null {
  const normalized = normalizeMindMapData(data as unknown as Record<string, unknown>);
  return normalized ? serializeMindMapDocument(mindMapDocumentFromData(normalized)) : null;
}

function asComponentData(document: MindMapDocument): MindElixirData {
  return { ...document.data, direction: (document.data.direction ?? 2) as 0 | 1 | 2 | 3 } as unknown as MindElixirData;
}

function topicOf(target: EventTarget | null): Topic | null {
  return target instanceof Element ? (target.closest(".me-tpc") as Topic | null) : null;
}

export function MindMapEditor({ tab, groupId, operations }: EditorPaneViewProps) {
  const { t } = useI18n();
  const readonly = tab.readonly;
  const [initial] = useState(() => getEditorDocumentContent(tab));
  const [text, setText] = useState(initial);
  const [mode, setMode] = useState<Mode>(() => (parseMindMapDocumentContent(initial).ok ? "map" : "source"));
  const [mapError, setMapError] = useState<MindMapParseError | null>(null);
  const [selectedArrowId, setSelectedArrowId] = useState<string | null>(null);
  const [selectedLineId, setSelectedLineId] = useState<string | null>(null);
  const [panelVersion, setPanelVersion] = useState(0);
  const [themeVersion, setThemeVersion] = useState(0);
  const [mapInstance, setMapInstance] = useState<MindElixir | null>(null);

  const host = useRef<HTMLDivElement>(null);
  const mind = useRef<MindElixir | null>(null);
  const textRef = useRef(initial);
  const lastWritten = useRef(initial);
  const syncTimer = useRef<number | undefined>(undefined);
  const linkPick = useRef<LinkPick | null>(null);
  const selectedLine = useRef<string | null>(null);
  const ops = useRef(operations);
  const tabRef = useRef(tab);
  useEffect(() => {
    ops.current = operations;
    tabRef.current = tab;
  });

  const setStatus = useCallback((status: Parameters<NonNullable<EditorPaneViewProps["operations"]>["setStatus"]>[0]) => ops.current?.setStatus(status), []);

  /** Hands a new text to the tab (the workspace marks it dirty against the saved text). */
  const writeText = useCallback(
    (next: string) => {
      lastWritten.current = next;
      textRef.current = next;
      setText(next);
      ops.current?.updateTabContent(tab.id, next);
    },
    [tab.id],
  );

  const syncNow = useCallback(() => {
    window.clearTimeout(syncTimer.current);
    syncTimer.current = undefined;
    const instance = mind.current;
    if (!instance) return;
    const next = serializeMindMapData(componentData(instance));
    if (next !== null && next !== lastWritten.current) writeText(next);
  }, [writeText]);

  const scheduleSync = useCallback(() => {
    window.clearTimeout(syncTimer.current);
    syncTimer.current = window.setTimeout(syncNow, MIND_MAP_SYNC_DELAY_MS);
  }, [syncNow]);

  const redrawLines = useCallback(() => {
    const instance = mind.current;
    if (!instance) return;
    decorateHierarchyLines(instance, selectedLine.current, primaryColour(documentStyleVariables()), (id) => {
      instance.unselectNodes(instance.currentNodes ?? []);
      if (instance.currentArrow) instance.unselectArrow();
      selectedLine.current = id;
      setSelectedLineId(id);
      setSelectedArrowId(null);
      redrawLinesRef.current();
    });
    // Only web links act; other schemes are shown as plain text.
    for (const link of instance.nodes.querySelectorAll<HTMLAnchorElement>("a.hyper-link")) {
      if (!isWebLink(link.getAttribute("href") ?? "")) link.removeAttribute("href");
    }
  }, []);
  const redrawLinesRef = useRef(redrawLines);

  const clearSelections = useCallback(() => {
    selectedLine.current = null;
    setSelectedLineId(null);
    setSelectedArrowId(null);
  }, []);

  // The drawing component lives while the map is shown for this tab and its read-only state.
  useEffect(() => {
    if (mode !== "map" || !host.current) return;
    const parsed = parseMindMapDocumentContent(textRef.current);
    if (!parsed.ok) {
      setMode("source");
      return;
    }
    const element = document.createElement("div");
    element.className = "mindmap-canvas";
    host.current.replaceChildren(element);
    const instance = new MindElixir({
      el: element,
      direction: (parsed.document.data.direction ?? 2) as 0 | 1 | 2 | 3,
      editable: !readonly,
      keypress: !readonly,
      contextMenu: false,
      toolBar: true,
      allowUndo: true,
      overflowHidden: true,
      compact: parsed.document.data.compact,
      newTopicName: t("mindmap.newNode"),
      theme: buildMindMapTheme(documentStyleVariables()),
    });
    let disposed = false;
    const bus = instance.bus;
    const onOperation = () => scheduleSync();
    const onLinkDiv = () => redrawLinesRef.current();
    const onSelectArrow = (arrow: { id: string }) => {
      selectedLine.current = null;
      setSelectedLineId(null);
      setSelectedArrowId(arrow.id);
    };
    const onUnselectArrow = () => setSelectedArrowId(null);
    const onSelectNodes = () => {
      if (selectedLine.current === null) return;
      selectedLine.current = null;
      setSelectedLineId(null);
      redrawLinesRef.current();
    };
    void instance.init(asComponentData(parsed.document)).then((error) => {
      if (disposed) return;
      if (error) {
        setMapError("invalidRoot");
        setMode("source");
        return;
      }
      mind.current = instance;
      setMapInstance(instance);
      bus.addListener("operation", onOperation);
      bus.addListener("changeDirection", onOperation);
      bus.addListener("linkDiv", onLinkDiv);
      bus.addListener("selectArrow", onSelectArrow);
      bus.addListener("unselectArrow", onUnselectArrow);
      bus.addListener("selectNodes", onSelectNodes);
      redrawLinesRef.current();
    });
    return () => {
      disposed = true;
      window.clearTimeout(syncTimer.current);
      syncTimer.current = undefined;
      linkPick.current = null;
      if (mind.current === instance) mind.current = null;
      setMapInstance(null);
      instance.destroy();
      element.remove();
      selectedLine.current = null;
      setSelectedLineId(null);
      setSelectedArrowId(null);
    };
    // The component is rebuilt only for a new mode, tab or read-only state; the text is read at creation.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mode, tab.id, readonly]);

  // The interface theme changes the map's theme.
  useEffect(() => {
    const observer = new MutationObserver(() => setThemeVersion((version) => version + 1));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme", "class", "style"] });
    return () => observer.disconnect();
  }, []);
  useEffect(() => {
    if (themeVersion > 0) mind.current?.changeTheme(buildMindMapTheme(documentStyleVariables()));
  }, [themeVersion]);

  /** An outside text: the source view follows it, the map is redrawn without undo history, or invalid text shows the source. */
  const acceptOutsideText = useCallback(
    (next: string) => {
      if (next === lastWritten.current) return;
      lastWritten.current = next;
      textRef.current = next;
      setText(next);
      const parsed = parseMindMapDocumentContent(next);
      if (!parsed.ok) {
        window.clearTimeout(syncTimer.current);
        setMode("source");
        return;
      }
      const instance = mind.current;
      if (!instance) return;
      window.clearTimeout(syncTimer.current);
      instance.refresh(asComponentData(parsed.document));
      instance.clearHistory?.();
      clearSelections();
      redrawLinesRef.current();
    },
    [clearSelections],
  );

  // The tab's text from the document store, 80 ms after its last change.
  useEffect(() => {
    let timer: number | undefined;
    const unsubscribe = subscribeEditorDocumentContent(tab.id, () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => acceptOutsideText(getEditorDocumentContent(tabRef.current)), MIND_MAP_REFRESH_DEBOUNCE_MS);
    });
    return () => {
      window.clearTimeout(timer);
      unsubscribe();
    };
  }, [acceptOutsideText, tab.id]);

  // Picking a link target: a click on another topic creates the arrow; Escape cancels.
  useEffect(() => {
    const element = host.current;
    if (!element || mode !== "map") return;
    const onClick = (event: MouseEvent) => {
      const anchor = event.target instanceof Element ? event.target.closest<HTMLAnchorElement>("a.hyper-link") : null;
      if (anchor) {
        event.preventDefault();
        event.stopPropagation();
        const href = anchor.getAttribute("href") ?? "";
        if (isWebLink(href)) ops.current?.files.openWebUrlInTab(href);
        return;
      }
      const instance = mind.current;
      const pick = linkPick.current;
      const topic = topicOf(event.target);
      if (instance && pick && event.button === 0) {
        if (!topic || topic.nodeObj.id === pick.sourceId) return;
        event.stopPropagation();
        const from = instance.findEle(pick.sourceId);
        linkPick.current = null;
        const stroke = primaryColour(documentStyleVariables());
        instance.createArrow(from, topic, {
          label: t("mindmap.link.defaultLabel"),
          bidirectional: pick.bidirectional,
          style: { stroke, labelColor: stroke, strokeWidth: 2, strokeDasharray: "none", strokeLinecap: "round" },
        } as Parameters<MindElixir["createArrow"]>[2]);
        instance.selectNode(topic);
        setStatus(i18nMessage("mindmap.context.linkCreated"));
        return;
      }
      if (!topic && !(event.target instanceof Element && event.target.closest(`.topiclinks, .svg-label, .mind-elixir-toolbar, .${LINE_HIT_CLASS}`))) {
        if (selectedLine.current !== null) {
          clearSelections();
          redrawLinesRef.current();
        } else setSelectedArrowId(null);
      }
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape" && linkPick.current) {
        linkPick.current = null;
        setStatus(i18nMessage("mindmap.context.linkCancelled"));
      }
    };
    // The component's pointer handling keeps the focus where it was; its keys need it on the map.
    const onPointerDown = (event: PointerEvent) => {
      const container = mind.current?.container;
      if (!container || (event.target instanceof HTMLElement && event.target.isContentEditable)) return;
      if (document.activeElement !== container) container.focus({ preventScroll: true });
    };
    // With the overflow hidden the component leaves the mouse to its host: topic and
    // arrow selection, double-click editing, Ctrl or Cmd with the wheel to zoom, and
    // the middle button to pan.
    let pan: { x: number; y: number } | null = null;
    const onSelectDown = (event: PointerEvent) => {
      const instance = mind.current;
      if (!instance) return;
      if (event.button === 1) {
        event.preventDefault();
        pan = { x: event.clientX, y: event.clientY };
        return;
      }
      if (event.button !== 0 || linkPick.current || !(event.target instanceof Element)) return;
      const topic = topicOf(event.target);
      if (topic) {
        if (event.ctrlKey || event.metaKey) {
          if (instance.currentNodes?.includes(topic)) instance.unselectNodes([topic]);
          else instance.selectNodes([topic]);
        } else if (!instance.currentNodes?.includes(topic) || instance.currentNodes.length > 1) instance.selectNode(topic);
        return;
      }
      const label = event.target.closest<HTMLElement>(".svg-label[data-type='arrow']");
      const arrow = label ? document.getElementById(label.dataset.svgId ?? "") : event.target.closest(".topiclinks g");
      if (arrow) {
        instance.clearSelection();
        instance.selectArrow(arrow as Parameters<MindElixir["selectArrow"]>[0]);
        return;
      }
      if (event.target.closest(`.${LINE_HIT_CLASS}, .mind-elixir-toolbar, #input-box`)) return;
      instance.clearSelection();
    };
    const onPanMove = (event: PointerEvent) => {
      if (!pan || !mind.current) return;
      mind.current.move(event.clientX - pan.x, event.clientY - pan.y);
      pan = { x: event.clientX, y: event.clientY };
    };
    const onPanEnd = () => {
      pan = null;
    };
    const onDoubleClick = (event: MouseEvent) => {
      const topic = topicOf(event.target);
      if (topic && mind.current && !readonly) void mind.current.beginEdit(topic);
    };
    const onWheel = (event: WheelEvent) => {
      const instance = mind.current;
      if (!instance || !(event.ctrlKey || event.metaKey)) return;
      event.preventDefault();
      const step = event.deltaY < 0 ? instance.scaleSensitivity : -instance.scaleSensitivity;
      const next = Math.min(instance.scaleMax, Math.max(instance.scaleMin, instance.scaleVal + step));
      instance.scale(next, { x: event.clientX, y: event.clientY });
    };
    element.addEventListener("pointerdown", onPointerDown, true);
    element.addEventListener("pointerdown", onSelectDown);
    window.addEventListener("pointermove", onPanMove);
    window.addEventListener("pointerup", onPanEnd);
    element.addEventListener("dblclick", onDoubleClick);
    element.addEventListener("wheel", onWheel, { passive: false });
    element.addEventListener("click", onClick, true);
    window.addEventListener("keydown", onKeyDown);
    return () => {
      element.removeEventListener("pointerdown", onPointerDown, true);
      element.removeEventListener("pointerdown", onSelectDown);
      window.removeEventListener("pointermove", onPanMove);
      window.removeEventListener("pointerup", onPanEnd);
      element.removeEventListener("dblclick", onDoubleClick);
      element.removeEventListener("wheel", onWheel);
      element.removeEventListener("click", onClick, true);
      window.removeEventListener("keydown", onKeyDown);
    };
  }, [clearSelections, mode, readonly, setStatus, t]);

  const runNodeAction = useCallback(
    (action: NodeMenuAction, topic: Topic) => {
      const instance = mind.current;
      if (!instance) return;
      switch (action) {
        case "edit":
          void instance.beginEdit(topic);
          break;
        case "insertChild":
          void instance.addChild(topic);
          break;
        case "insertSibling":
          void instance.insertSibling("after", topic);
          break;
        case "insertParent":
          void instance.insertParent(topic);
          break;
        case "moveUp":
          void instance.moveUpNode(topic);
          break;
        case "moveDown":
          void instance.moveDownNode(topic);
          break;
        case "focus":
          if (instance.isFocusMode) instance.cancelFocus();
          else instance.focusNode(topic);
          break;
        case "link":
        case "bidirectionalLink":
          linkPick.current = { sourceId: topic.nodeObj.id, bidirectional: action === "bidirectionalLink" };
          setStatus(i18nMessage("mindmap.context.selectLinkTarget"));
          break;
        case "delete":
          void instance.removeNodes([topic]);
          break;
      }
    },
    [setStatus],
  );

  // Right-click on a topic selects it and opens the node menu.
  useEffect(() => {
    const element = host.current;
    if (!element || mode !== "map") return;
    const onContextMenu = (event: MouseEvent) => {
      const instance = mind.current;
      const topic = topicOf(event.target);
      if (!instance || !topic) return;
      event.preventDefault();
      event.stopPropagation();
      if (!instance.currentNodes?.includes(topic)) instance.selectNode(topic);
      const entries = nodeMenuEntries({ readonly, isRoot: !topic.nodeObj.parent, focusMode: instance.isFocusMode });
      ops.current?.openContextMenu({
        x: event.clientX,
        y: event.clientY,
        title: topic.nodeObj.topic,
        label: t("mindmap.context.aria"),
        items: entries.map((entry) => ({
          id: entry.action,
          label: entry.shortcut ? `${t(entry.labelKey)}  ${entry.shortcut}` : t(entry.labelKey),
          disabled: entry.disabled,
          danger: entry.danger,
          dividerBefore: entry.dividerBefore,
          run: () => runNodeAction(entry.action, topic),
        })),
      });
    };
    element.addEventListener("contextmenu", onContextMenu, true);
    return () => element.removeEventListener("contextmenu", onContextMenu, true);
  }, [mode, readonly, runNodeAction, t]);

  // Tab outside the topic input adds a child to the current node.
  const onMapKeyDown = (event: React.KeyboardEvent<HTMLDivElement>) => {
    const instance = mind.current;
    // The component handles keys inside its own container (and marks them handled).
    if (event.key !== "Tab" || event.defaultPrevented || readonly || !instance?.currentNode) return;
    if (event.target instanceof HTMLElement && event.target.id === "input-box") return;
    event.preventDefault();
    event.stopPropagation();
    void instance.addChild(instance.currentNode);
  };

  const showMap = () => {
    const parsed = parseMindMapDocumentContent(textRef.current);
    if (!parsed.ok) {
      setMapError(parsed.error);
      return;
    }
    const normalized = serializeMindMapDocument(parsed.document);
    if (normalized !== textRef.current) writeText(normalized);
    setMapError(null);
    setMode("map");
  };

  const showSource = () => {
    syncNow();
    setMode("source");
  };

  const onSourceChange = (next: string) => {
    setMapError(null);
    writeText(next);
  };

  const formatJson = () => {
    const parsed = parseMindMapDocumentContent(textRef.current);
    if (!parsed.ok) {
      setMapError(parsed.error);
      return;
    }
    writeText(serializeMindMapDocument(parsed.document));
  };

  /** The document the exports use: the map's data in map mode, else the parsed text. */
  const currentDocument = (): MindMapDocument | null => {
    const instance = mind.current;
    if (mode === "map" && instance) {
      const normalized = normalizeMindMapData(componentData(instance) as unknown as Record<string, unknown>);
      if (normalized) return mindMapDocumentFromData(normalized);
    }
    const parsed = parseMindMapDocumentContent(textRef.current);
    if (parsed.ok) return parsed.document;
    setMapError(parsed.error);
    return null;
  };

  const exportMarkdown = async () => {
    const document = currentDocument();
    if (!document) {
      setStatus(i18nMessage("mindmap.exportInvalid"));
      return;
    }
    try {
      const chosen = await pickSavePath(proposedMarkdownPath(tab.path || tab.name));
      if (!chosen) return;
      const path = markdownSavePath(chosen);
      await saveFile({ request: { path, contents: mindMapDocumentToMarkdown(document), encoding: "utf-8" } });
      setStatus(i18nMessage("mindmap.exportedMarkdown", { path }));
    } catch (error) {
      setStatus(errorI18nMessage(error));
    }
  };

  const importMarkdown = async () => {
    if (readonly) return;
    try {
      const path = await pickFile();
      if (!path) return;
      if (!isMarkdownFileName(path)) {
        setStatus(i18nMessage("mindmap.importMarkdownRequired"));
        return;
      }
      if (tabRef.current.dirty && !(await confirmAction(t("mindmap.confirmImportReplace")))) return;
      const opened = await openFile({ path });
      const document = markdownToMindMapDocument(opened.contents, mindMapBaseName(tab.name));
      const next = serializeMindMapDocument(document);
      writeText(next);
      setMapError(null);
      const instance = mind.current;
      if (instance && mode === "map") {
        window.clearTimeout(syncTimer.current);
        instance.refresh(asComponentData(document));
        instance.clearHistory?.();
        clearSelections();
        redrawLinesRef.current();
      } else setMode("map");
      setStatus(i18nMessage("mindmap.importedMarkdown", { name: baseName(path) }));
    } catch (error) {
      setStatus(errorI18nMessage(error));
    }
  };

  const exportImage = async () => {
    const instance = mind.current;
    if (mode !== "map" || !instance) {
      setStatus(i18nMessage("mindmap.exportImageUnavailable"));
      return;
    }
    try {
      const chosen = await pickSavePath(proposedPngPath(tab.path || tab.name));
      if (!chosen) return;
      const path = pngSavePath(chosen);
      const data = await renderMindMapPng(instance.map);
      await saveImageFile({ request: { path, mime_type: "image/png", data_base64: data } });
      setStatus(i18nMessage("mindmap.exportedImage", { path }));
    } catch (error) {
      setStatus(i18nMessage("mindmap.exportImageFailed", { error: error instanceof Error ? error.message : String(error) }));
    }
  };

  const save = () => {
    syncNow();
    void operations?.files.saveActiveTab();
  };

  const setDirection = (direction: 0 | 1 | 2) => {
    const instance = mind.current;
    if (!instance || readonly) return;
    if (direction === 0) instance.initLeft();
    else if (direction === 1) instance.initRight();
    else instance.initSide();
    scheduleSync();
  };

  // Panels: the selected arrow and the selected hierarchy line.
  const selectedArrow = useMemo<ArrowRecord | null>(
    () => (selectedArrowId && mapInstance ? ((mapInstance.arrows.find((arrow) => arrow.id === selectedArrowId) as ArrowRecord | undefined) ?? null) : null),
    // panelVersion changes when an arrow was edited in place.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [mapInstance, selectedArrowId, panelVersion],
  );
  const editArrow = (patch: Partial<ArrowRecord>) => {
    const current = mind.current;
    const arrow = current?.arrows.find((known) => known.id === selectedArrowId);
    if (!current || !arrow) return;
    current.reshapeArrow(arrow, patch as Parameters<MindElixir["reshapeArrow"]>[1]);
    setPanelVersion((version) => version + 1);
    scheduleSync();
  };
  const deleteArrow = () => {
    const current = mind.current;
    if (!current?.currentArrow) return;
    current.removeArrow();
    setSelectedArrowId(null);
  };

  const lineTarget = selectedLineId && mapInstance ? mapInstance.getObjById(selectedLineId, mapInstance.nodeData) : null;
  // panelVersion re-reads the line after its style changed.
  const lineStyle = selectedLineId && mapInstance && panelVersion >= 0 ? drawnLineStyle(mapInstance, mapInstance.meta, selectedLineId) : null;
  const editLine = (style: BranchLineStyle) => {
    const current = mind.current;
    if (!current || !selectedLineId) return;
    current.meta = withBranchLineStyle({ meta: current.meta }, selectedLineId, style).meta;
    redrawLinesRef.current();
    setPanelVersion((version) => version + 1);
    scheduleSync();
  };

  const parseError = mode === "source" ? (mapError ?? (() => {
    const parsed = parseMindMapDocumentContent(text);
    return parsed.ok ? null : parsed.error;
  })()) : null;

  return (
    <div className="mindmap-editor" data-mode={mode} aria-label={t("mindmap.aria", { name: tab.name })}>
      <div className="mindmap-toolbar" role="toolbar">
        <strong className="mindmap-name">{tab.name}</strong>
        {tab.dirty && <span className="mindmap-dirty" data-dirty="true" />}
        {readonly && <span className="mindmap-readonly">{t("mindmap.readonly")}</span>}
        <span className="mindmap-toolbar-spacer" />
        {mode === "map" && (
          <span className="mindmap-directions" role="group" aria-label={t("mindmap.direction.aria")}>
            <button type="button" disabled={readonly} data-action="direction-left" onClick={() => setDirection(0)}>{t("mindmap.direction.left")}</button>
            <button type="button" disabled={readonly} data-action="direction-right" onClick={() => setDirection(1)}>{t("mindmap.direction.right")}</button>
            <button type="button" disabled={readonly} data-action="direction-side" onClick={() => setDirection(2)}>{t("mindmap.direction.side")}</button>
          </span>
        )}
        <button type="button" disabled={readonly} data-action="import-markdown" onClick={() => void importMarkdown()}>{t("mindmap.importMarkdown")}</button>
        <button type="button" data-action="export-markdown" onClick={() => void exportMarkdown()}>{t("mindmap.exportMarkdown")}</button>
        {mode === "map" && <button type="button" data-action="export-image" onClick={() => void exportImage()}>{t("mindmap.exportImage")}</button>}
        {mode === "source" ? (
          <button type="button" data-action="format-json" onClick={formatJson}>{t("mindmap.formatJson")}</button>
        ) : (
          <button type="button" data-action="fit" onClick={() => mind.current?.scaleFit()}>{t("mindmap.fit")}</button>
        )}
        <button type="button" data-action="split-right" onClick={() => operations?.layout.splitTabInEditor(groupId, tab.id, "right")}>{t("editor.splitRightAction")}</button>
        <button type="button" data-action="split-down" onClick={() => operations?.layout.splitTabInEditor(groupId, tab.id, "down")}>{t("editor.splitDownAction")}</button>
        <button type="button" disabled={readonly} data-action="save" onClick={save}>{t("editor.save")}</button>
        {mode === "map" ? (
          <button type="button" data-action="show-source" onClick={showSource}>{t("mindmap.showSource")}</button>
        ) : (
          <button type="button" data-action="show-map" onClick={showMap}>{t("mindmap.showMap")}</button>
        )}
      </div>
      {mode === "source" ? (
        <div className="mindmap-source">
          {parseError && (
            <div className="mindmap-error" role="alert" data-error={parseError}>
              {t(`mindmap.error.${parseError}`)}
            </div>
          )}
          <textarea
            className="mindmap-source-text"
            aria-label={t("mindmap.sourceAria", { name: tab.name })}
            spellCheck={false}
            readOnly={readonly}
            value={text}
            onChange={(event) => onSourceChange(event.target.value)}
          />
        </div>
      ) : (
        <div className="mindmap-body">
          <div className="mindmap-host" ref={host} role="application" aria-label={t("mindmap.canvasAria")} onKeyDown={onMapKeyDown} />
          {selectedArrow && (
            <LinkPanel key={selectedArrow.id} arrow={selectedArrow} readonly={readonly} onChange={editArrow} onDelete={deleteArrow} />
          )}
          {lineTarget && lineStyle && (
            <BranchLinePanel key={selectedLineId} topic={lineTarget.topic} style={lineStyle} readonly={readonly} onChange={editLine} />
          )}
        </div>
      )}
    </div>
  );
}

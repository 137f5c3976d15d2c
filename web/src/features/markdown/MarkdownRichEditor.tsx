// The rich, editable preview of a Markdown tab ("markdownPreview"). It edits
// the tab's text through the source keeper, so opening, undoing back or
// reloading never rewrites the file in the editor's own formatting; saving,
// drafts and the reload question work as for any text tab.
import type { Editor } from "@tiptap/core";
import { NodeSelection } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";
import { EditorContent, useEditor } from "@tiptap/react";
import { type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { errorI18nMessage, errorText, i18nMessage, type StatusMessage } from "../../shared/i18n/model/translate";
import { writeClipboardImage } from "../../platform/bridge/clipboard-image";
import { pickSavePath } from "../../platform/bridge/dialogs";
import { invokeCommand } from "../../platform/bridge/runtime";
import { useClipboardAccess } from "../../shared/ClipboardAccessProvider";
import { copyTextToClipboard } from "../../shared/clipboard";
import { getEditorDocumentContent, subscribeEditorDocumentContent } from "../../workbench/documents/model/document-store";
import type { EditorPaneViewProps } from "../../workbench/panes/registry";
import { applyScrollRatio, subscribeScrollRatio } from "../../workbench/panes/model/scroll-sync";
import { exportMarkdownPdf, markdownPdfExportRunning, markdownPdfPath, proposedMarkdownPdfPath } from "./export-pdf";
import { createMarkdownExtensions } from "./extensions";
import { markdownImageText } from "./extensions/block-image";
import { MarkdownImageEditing } from "./extensions/image-editing";
import { markdownViewExtension, type MarkdownViewContext } from "./extensions/view-nodes";
import { clipboardImageFile, readFileAsDataUrl, rgbaImageToPngDataUrl, saveMarkdownImages, shownImageToPng } from "./images";
import { MarkdownEditorBinding } from "./markdown-binding";
import { boundMarkdown } from "../../shared/model/markdown-bounds";
import { MarkdownSearch } from "./markdown-search";
import { MarkdownImagePreview, type MarkdownImagePreviewTarget } from "./MarkdownImagePreview";
import { MarkdownSearchRow, searchQueryFromSelection } from "./MarkdownSearchRow";
import { MarkdownSelectionBubble } from "./MarkdownSelectionBubble";
import "./markdown.css";

/** The rich view reads the store's text this long after its last change. */
export const MARKDOWN_RICH_REFRESH_DEBOUNCE_MS = 120;

const invoke = <T,>(name: string, args: Record<string, unknown>) => invokeCommand<T>(name, args);

/** Inserts saved images at the cursor as image blocks followed by an empty paragraph. */
function insertSavedImages(editor: Editor, relativePaths: string[]): void {
  const content = [...relativePaths.map((src) => ({ type: "image", attrs: { src, alt: "image" } })), { type: "paragraph" }];
  editor.chain().focus().insertContent(content).run();
}

function selectedImage(editor: Editor): { src: string; alt: string; title: string } | null {
  const { selection } = editor.state;
  if (!(selection instanceof NodeSelection) || selection.node.type.name !== "image") return null;
  const attrs = selection.node.attrs;
  return { src: String(attrs.src ?? ""), alt: String(attrs.alt ?? ""), title: String(attrs.title ?? "") };
}

/**
 * Reads the tab's text into the editor; false, reading nothing, when the text
 * nests past the Markdown bounds: its reader would hold the page. The view
 * then says so, keeps what it showed and takes no edits until the text is
 * within the bounds again (the source view still edits it).
 */
function applyBoundedText(binding: MarkdownEditorBinding, tab: EditorPaneViewProps["tab"]): boolean {
  const text = getEditorDocumentContent(tab);
  if (boundMarkdown(text).rest !== "") return false;
  if (!tab.dirty) binding.setClean(tab.savedContent);
  binding.applyText(text, tab.dirty);
  return true;
}

export function MarkdownRichEditor(props: EditorPaneViewProps) {
  const { tab, saveSignal, onEngine, operations } = props;
  const { t, locale } = useI18n();
  const { requestClipboardReadAccess } = useClipboardAccess();
  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });
  const bindingRef = useRef<MarkdownEditorBinding | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  // A text past the Markdown bounds is not in the rich view (see applyBoundedText).
  const [tooDeep, setTooDeep] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [search, setSearch] = useState<{ query: string; opened: number } | null>(null);
  const [preview, setPreview] = useState<MarkdownImagePreviewTarget | null>(null);

  const status = useCallback((message: StatusMessage) => {
    const current = latest.current;
    (current.onStatus ?? current.operations?.setStatus)?.(message);
  }, []);

  const context = useMemo<MarkdownViewContext>(
    () => ({
      documentPath: () => latest.current.tab.path,
      openImage: (path) => invoke("open_image_file", { path }),
      remoteImageTitle: (source) => t("editor.markdown.remoteImageBlocked", { src: source }),
      onImageDoubleClick: (attrs, shown) => setPreview({ ...attrs, shown }),
    }),
    // The titles follow the interface language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [locale],
  );

  const pasteImages = useCallback(
    async (editor: Editor, dataUrls: string[]) => {
      if (latest.current.tab.readonly || dataUrls.length === 0) return;
      try {
        const saved = await saveMarkdownImages(dataUrls, latest.current.tab.path, invoke);
        insertSavedImages(
          editor,
          saved.map((image) => image.relative_path),
        );
        status(i18nMessage("editor.markdown.imagesInserted", { count: saved.length }));
      } catch (error) {
        status(errorI18nMessage(error));
      }
    },
    [status],
  );

  const handlePaste = useCallback(
    (view: EditorView, event: ClipboardEvent): boolean => {
      const files = Array.from(event.clipboardData?.files ?? []).filter((file) => file.type === "" || file.type.startsWith("image/"));
      if (files.length === 0) return false;
      event.preventDefault();
      // The framework hangs its editor on the view's element.
      const editor = (view.dom as HTMLElement & { editor?: Editor }).editor;
      if (!editor || latest.current.tab.readonly) return true;
      void Promise.all(
        files.map((file, index) => {
          const { type } = clipboardImageFile(file, index + 1);
          return readFileAsDataUrl(file.type === type ? file : new Blob([file], { type }));
        }),
      )
        .then((dataUrls) => pasteImages(editor, dataUrls))
        .catch((error) => status(errorI18nMessage(error)));
      return true;
    },
    [pasteImages, status],
  );

  const editor = useEditor(
    {
      // The node views read the tab's path through the ref only when an image loads, never while rendering.
      // eslint-disable-next-line react-hooks/refs
      extensions: createMarkdownExtensions([markdownViewExtension(context), MarkdownSearch, MarkdownImageEditing]),
      editable: !tab.readonly,
      // Made in the mount effect, not during render: an editor made while
      // rendering is thrown away when the renderer yields for longer than the
      // hook's one-tick grace before the effect runs (a lazy view under
      // Suspense does), and the effect then makes a second one.
      immediatelyRender: false,
      shouldRerenderOnTransaction: false,
      editorProps: {
        attributes: { class: "markdown-rich-content", "aria-label": tab.name, spellcheck: "false" },
        handlePaste,
        handleClickOn: (_view, _pos, _node, _nodePos, event) => event.target instanceof HTMLAnchorElement,
      },
    },
    [context],
  );

  // The binding between the editor and the tab's text. When the editor is
  // made again (its extensions follow the interface language), the editor
  // hook destroys the old one before this effect runs for it: only a live
  // editor gets a binding.
  useEffect(() => {
    if (!editor || editor.isDestroyed) return;
    const binding = new MarkdownEditorBinding(editor, (text) => latest.current.onChange(text));
    bindingRef.current = binding;
    setTooDeep(!applyBoundedText(binding, latest.current.tab));
    return () => {
      binding.dispose();
      if (bindingRef.current === binding) bindingRef.current = null;
    };
  }, [editor]);

  const applyStoreText = useCallback(() => {
    const binding = bindingRef.current;
    if (binding) setTooDeep(!applyBoundedText(binding, latest.current.tab));
  }, []);

  // Text replaced from outside (saved, reloaded, a draft): at once.
  useLayoutEffect(() => {
    applyStoreText();
  }, [applyStoreText, tab.id, tab.contentVersion, tab.revision, tab.dirty, saveSignal]);

  // Typing in the source view: after the store settles.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const unsubscribe = subscribeEditorDocumentContent(tab.id, () => {
      clearTimeout(timer);
      timer = setTimeout(applyStoreText, MARKDOWN_RICH_REFRESH_DEBOUNCE_MS);
    });
    return () => {
      clearTimeout(timer);
      unsubscribe();
    };
  }, [applyStoreText, tab.id]);

  useEffect(() => {
    editor?.setEditable(!tab.readonly && !tooDeep);
  }, [editor, tab.readonly, tooDeep]);

  // The pane's handle: selection text and focus.
  useEffect(() => {
    if (!editor) return;
    onEngine({
      cursor: () => ({ line: 1, column: 1 }),
      selectionText: () => {
        const { from, to } = editor.state.selection;
        return editor.state.doc.textBetween(from, to, "\n");
      },
      selectionSnapshot: () => null,
      positionAtPoint: () => null,
      focus: () => editor.commands.focus(),
    });
    return () => onEngine(null);
  }, [editor, onEngine]);

  // The scroll ratio, at most once per frame; a ratio from another view of
  // the document (the source view) is followed when it moves this one by more
  // than 1 px. This view's own ratio comes back through the same channel and
  // is left alone, so a fast scroll is never pulled back a frame.
  useEffect(() => {
    const element = scrollRef.current;
    if (!element) return;
    let frame = 0;
    let reported: number | null = null;
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const range = element.scrollHeight - element.clientHeight;
        reported = range > 0 ? Math.min(1, Math.max(0, element.scrollTop / range)) : 0;
        latest.current.onScrollRatio(reported);
      });
    };
    element.addEventListener("scroll", onScroll, { passive: true });
    const unsubscribe = subscribeScrollRatio(tab.id, (ratio) => {
      if (ratio !== reported) applyScrollRatio(element, ratio);
    });
    return () => {
      cancelAnimationFrame(frame);
      element.removeEventListener("scroll", onScroll);
      unsubscribe();
    };
  }, [tab.id]);

  const openSearch = useCallback(() => {
    if (!editor) return;
    const { from, to } = editor.state.selection;
    const selected = searchQueryFromSelection(editor.state.doc.textBetween(from, to, "\n"));
    setSearch((open) => ({ query: selected ?? open?.query ?? "", opened: (open?.opened ?? 0) + 1 }));
  }, [editor]);

  const closeSearch = useCallback(() => {
    setSearch(null);
    editor?.commands.focus();
  }, [editor]);

  const addToAgentChat = useCallback(() => {
    if (!editor || !operations) return;
    const image = selectedImage(editor);
    const { from, to } = editor.state.selection;
    const text = image ? markdownImageText(image) : editor.state.doc.textBetween(from, to, "\n");
    operations.addSelectionToAgentChat({ path: latest.current.tab.path, text, startOffset: from, endOffset: to }, latest.current.tab);
  }, [editor, operations]);

  const onKeyDown = useCallback(
    (event: ReactKeyboardEvent) => {
      const key = event.key.toLowerCase();
      if ((event.ctrlKey || event.metaKey) && !event.altKey && (key === "f" || key === "g")) {
        event.preventDefault();
        openSearch();
      } else if (event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey && key === "l") {
        event.preventDefault();
        addToAgentChat();
      }
    },
    [addToAgentChat, openSearch],
  );

  const exportPdf = useCallback(async () => {
    if (!editor || markdownPdfExportRunning()) {
      if (markdownPdfExportRunning()) status(i18nMessage("editor.markdown.exportPdfFailed", { detail: "Another Markdown PDF export is already in progress" }));
      return;
    }
    const content = editor.view.dom as HTMLElement;
    if (!content.textContent?.trim() && !content.querySelector("img, svg")) {
      status(i18nMessage("editor.markdown.exportPdfUnavailable"));
      return;
    }
    try {
      const chosen = await pickSavePath(proposedMarkdownPdfPath(latest.current.tab.path));
      if (!chosen) return;
      setExporting(true);
      const result = await exportMarkdownPdf(content, markdownPdfPath(chosen), { invoke });
      status(result.revealError ? errorI18nMessage(result.revealError) : i18nMessage("editor.markdown.exportedPdf", { path: result.path }));
    } catch (error) {
      status(i18nMessage("editor.markdown.exportPdfFailed", { detail: errorText(error) }));
    } finally {
      setExporting(false);
    }
  }, [editor, status]);

  const pasteFromSystem = useCallback(async () => {
    if (!editor || latest.current.tab.readonly) return;
    try {
      if (!(await requestClipboardReadAccess())) return;
      const content = await invoke<{ text?: string; images?: { rgbaBase64: string; width: number; height: number }[] }>("clipboard_read_text_and_images", {});
      const images = content.images ?? [];
      if (images.length > 0) {
        await pasteImages(editor, await Promise.all(images.map(rgbaImageToPngDataUrl)));
      } else if (content.text) {
        editor.chain().focus().insertContent(content.text, { contentType: "markdown" }).run();
      } else status(i18nMessage("editor.markdown.noClipboardImage"));
    } catch (error) {
      status(errorI18nMessage(error));
    }
  }, [editor, pasteImages, requestClipboardReadAccess, status]);

  const pastePlainText = useCallback(async () => {
    if (!editor || latest.current.tab.readonly) return;
    try {
      if (!(await requestClipboardReadAccess())) return;
      const content = await invoke<{ text?: string }>("clipboard_read_text_and_images", {});
      if (content.text) editor.view.dispatch(editor.state.tr.insertText(content.text));
    } catch (error) {
      status(errorI18nMessage(error));
    }
  }, [editor, requestClipboardReadAccess, status]);

  const cut = useCallback(async () => {
    if (!editor || latest.current.tab.readonly) return;
    const image = selectedImage(editor);
    try {
      if (image) {
        const element = editor.view.nodeDOM(editor.state.selection.from);
        // The pending picture goes to the clipboard within the gesture: WebKit
        // refuses a write that starts once the encoding has finished.
        if (element instanceof HTMLImageElement) await writeClipboardImage(shownImageToPng(element));
        editor.commands.deleteSelection();
        return;
      }
      document.execCommand("cut");
    } catch (error) {
      status(errorI18nMessage(error));
    }
  }, [editor, status]);

  const openContextMenu = useCallback(
    (event: ReactMouseEvent) => {
      if (!editor || !operations) return;
      event.preventDefault();
      const readOnly = latest.current.tab.readonly;
      const image = selectedImage(editor);
      const link = editor.getAttributes("link").href as string | undefined;
      const address = image?.src ?? link ?? null;
      operations.openContextMenu({
        x: event.clientX,
        y: event.clientY,
        title: t("markdownPreview.contextMenu"),
        items: [
          ...(address ? [{ id: "copy-link", label: t("markdownPreview.copyLink"), run: () => void copyTextToClipboard(address) }] : []),
          { id: "cut", label: `${t("menu.edit.cut")}  Ctrl+X`, disabled: readOnly, run: () => void cut() },
          { id: "copy", label: `${t("menu.edit.copy")}  Ctrl+C`, run: () => document.execCommand("copy") },
          { id: "paste", label: `${t("menu.edit.paste")}  Ctrl+V`, disabled: readOnly, run: () => void pasteFromSystem() },
          { id: "paste-plain", label: t("menu.edit.pastePlainText"), disabled: readOnly, run: () => void pastePlainText() },
          {
            id: "add-to-agent",
            label: `${t("editor.addSelectionToAgentChat")}  Alt+L`,
            dividerBefore: true,
            run: addToAgentChat,
          },
          { id: "select-all", label: `${t("menu.edit.selectAll")}  Ctrl+A`, run: () => editor.commands.selectAll() },
        ],
      });
    },
    [addToAgentChat, cut, editor, operations, pasteFromSystem, pastePlainText, t],
  );

  return (
    <div className="markdown-rich-editor" data-testid="markdown-rich-editor" onKeyDown={onKeyDown}>
      <div className="markdown-rich-toolbar" role="toolbar" aria-label={t("editor.markdown.toolbar")}>
        <button type="button" disabled={!editor || exporting} onClick={() => void exportPdf()}>
          {t("editor.markdown.exportPdf")}
        </button>
        {operations ? (
          <button type="button" onClick={() => operations.layout.toggleMarkdownSource(props.groupId, tab.id)}>
            {t("editor.markdown.showSource")}
          </button>
        ) : null}
        <button type="button" disabled={!editor || tab.readonly} onClick={() => void pasteFromSystem()}>
          {t("editor.markdown.pasteImage")}
        </button>
        <button type="button" disabled={!editor} aria-pressed={search !== null} onClick={openSearch}>
          {t("editor.markdown.search")}
        </button>
      </div>
      {editor && search ? <MarkdownSearchRow key={search.opened} editor={editor} initialQuery={search.query} onClose={closeSearch} /> : null}
      {tooDeep ? (
        <p className="markdown-rich-too-deep" role="status">
          {t("editor.markdown.tooDeep")}
        </p>
      ) : null}
      <div className="markdown-rich-scroll" ref={scrollRef} onContextMenu={openContextMenu}>
        <EditorContent editor={editor} />
      </div>
      {editor ? <MarkdownSelectionBubble editor={editor} container={scrollRef} /> : null}
      {preview ? <MarkdownImagePreview target={preview} onClose={() => setPreview(null)} /> : null}
    </div>
  );
}

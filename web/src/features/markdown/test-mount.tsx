// Mounts the rich view in a page for tests: a Markdown tab, the language and
// clipboard providers, and the page model's missing text measuring filled in.
import type { Editor } from "@tiptap/core";
import { render } from "@testing-library/react";
import { vi } from "vitest";
import { I18nProvider } from "../../shared/i18n/I18nProvider";
import { ClipboardAccessProvider } from "../../shared/ClipboardAccessProvider";
import { textTab } from "../../workbench/documents/model/tab-fixtures";
import type { EditorPaneViewProps } from "../../workbench/panes/registry";
import { MarkdownRichEditor } from "./MarkdownRichEditor";

// The page model has no layout; the editor measures text when it scrolls the cursor into view.
const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getClientRects ??= emptyRects;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

export function mountMarkdownEditor(source: string, extra: Partial<EditorPaneViewProps> = {}) {
  const onChange = vi.fn();
  const onStatus = vi.fn();
  const props: EditorPaneViewProps = {
    tab: textTab("/work/docs/note.md", source),
    groupId: "g1",
    viewMode: "markdownPreview",
    active: true,
    targetLocation: null,
    saveSignal: 0,
    onChange,
    onEngine: () => {},
    onCursorChange: () => {},
    onScrollRatio: () => {},
    onStatus,
    ...extra,
  };
  const view = render(
    <I18nProvider>
      <ClipboardAccessProvider>
        <MarkdownRichEditor {...props} />
      </ClipboardAccessProvider>
    </I18nProvider>,
  );
  return { view, onChange, onStatus, tab: props.tab };
}

export function editorOf(container: HTMLElement): Editor {
  const element = container.querySelector(".ProseMirror") as (HTMLElement & { editor?: Editor }) | null;
  if (!element?.editor) throw new Error("the rich editor is not mounted yet");
  return element.editor;
}

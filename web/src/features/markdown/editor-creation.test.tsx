// Opening a Markdown tab makes its rich editor once. The view is mounted the
// way the workbench mounts it (the registered lazy view under Suspense, in a
// concurrent root outside act), so a renderer that yields between render and
// its effects is exercised: an editor made during render and thrown away
// before the mount effect ran would be made a second time.
import { Editor } from "@tiptap/core";
import { createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { I18nProvider } from "../../shared/i18n/I18nProvider";
import { ClipboardAccessProvider } from "../../shared/ClipboardAccessProvider";
import { editorPaneViewFor, type EditorPaneViewProps } from "../../workbench/panes/registry";
import { textTab } from "../../workbench/documents/model/tab-fixtures";
import "./register";

// Only the command call is replaced; the rest of the runtime (the desktop
// check that the language provider asks) stays the module's own.
vi.mock("../../platform/bridge/runtime", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../platform/bridge/runtime")>()),
  invokeCommand: vi.fn(async () => null),
}));

// The page model has no layout; the editor measures text when it scrolls the cursor into view.
Range.prototype.getClientRects ??= () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

type Made = { editor: Editor };

/** Counts the editors made for the rich view (the headless reader has no view attributes). */
function countLiveEditors(): { made: Made[]; restore: () => void } {
  const made: Made[] = [];
  const proto = Editor.prototype as unknown as { createExtensionManager: (this: Editor) => void };
  const original = proto.createExtensionManager;
  proto.createExtensionManager = function (this: Editor) {
    const attributes = this.options.editorProps?.attributes as Record<string, string> | undefined;
    if (attributes?.class === "markdown-rich-content") made.push({ editor: this });
    original.call(this);
  };
  return { made, restore: () => (proto.createExtensionManager = original) };
}

const settle = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

let root: Root | null = null;
let host: HTMLElement | null = null;
const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
let savedActEnvironment: boolean | undefined;

beforeEach(() => {
  localStorage.setItem("brackwen.locale", "en-US");
  savedActEnvironment = actEnvironment.IS_REACT_ACT_ENVIRONMENT;
  actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
});

afterEach(async () => {
  root?.unmount();
  root = null;
  host?.remove();
  host = null;
  await settle(5);
  actEnvironment.IS_REACT_ACT_ENVIRONMENT = savedActEnvironment;
  localStorage.clear();
});

describe("the rich view's editor", () => {
  test.each([
    ["a short note", "# Title\n\nSome *text*.\n"],
    ["a longer document", Array.from({ length: 100 }, (_, i) => `## Part ${i}\n\nA paragraph with **bold** and a [link](x.md).\n\n- one\n- two\n`).join("\n")],
  ])("is made once when %s opens, and re-rendering keeps it", async (_name, source) => {
    const counter = countLiveEditors();
    try {
      const tab = textTab("/work/docs/note.md", source);
      const View = editorPaneViewFor(tab, "markdownPreview")!;
      const props: EditorPaneViewProps = {
        tab,
        groupId: "g1",
        viewMode: "markdownPreview",
        active: true,
        targetLocation: null,
        saveSignal: 0,
        onChange: () => {},
        onEngine: () => {},
        onCursorChange: () => {},
        onScrollRatio: () => {},
        onStatus: () => {},
      };
      const tree = (extra: Partial<EditorPaneViewProps>) =>
        createElement(I18nProvider, null, createElement(ClipboardAccessProvider, null, createElement(View, { ...props, ...extra })));
      host = document.createElement("div");
      document.body.append(host);
      root = createRoot(host);
      root.render(tree({}));
      await vi.waitFor(() => expect(host!.querySelector(".ProseMirror")).not.toBeNull(), { timeout: 5000 });
      // The tab's fields change as the workbench follows it (active, a new status callback).
      root.render(tree({ active: false, onStatus: () => {} }));
      await settle(50);
      root.render(tree({ active: true, onChange: () => {} }));
      await settle(50);
      expect(counter.made).toHaveLength(1);
      const shown = (host.querySelector(".ProseMirror") as HTMLElement & { editor?: Editor }).editor;
      expect(shown).toBe(counter.made[0].editor);
      expect(shown!.isDestroyed).toBe(false);
      expect(shown!.getText()).toContain(source.includes("Title") ? "Title" : "Part 99");
    } finally {
      counter.restore();
    }
  });
});

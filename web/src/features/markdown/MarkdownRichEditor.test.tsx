// The rich view in a page: opening reports nothing, an edit reports the new
// text, a pasted image file is saved beside the document and inserted as an
// image block followed by an empty paragraph, and remote images are not loaded.
import { act, cleanup, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

const invokeCommand = vi.fn();
// Only the command call is replaced; the rest of the runtime (the desktop
// check that the language provider asks) stays the module's own.
vi.mock("../../platform/bridge/runtime", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../platform/bridge/runtime")>()),
  invokeCommand: (...args: unknown[]) => invokeCommand(...args),
}));

const { mountMarkdownEditor } = await import("./test-mount");

const SOURCE = "# Title\n\n*   loose   bullets\n*   kept as written\n\n![remote](https://example.invalid/a.png)\n";

const mount = () => mountMarkdownEditor(SOURCE);

function editorElement(container: HTMLElement): HTMLElement & { editor: import("@tiptap/core").Editor } {
  return container.querySelector(".ProseMirror") as HTMLElement & { editor: import("@tiptap/core").Editor };
}

beforeEach(() => {
  localStorage.setItem("brackwen.locale", "en-US");
  invokeCommand.mockReset();
});

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("MarkdownRichEditor", () => {
  test("opening reports nothing; an edit reports the text; remote images are marked, not fetched", async () => {
    const { view, onChange } = mount();
    const element = await waitFor(() => editorElement(view.container));
    expect(onChange).not.toHaveBeenCalled();
    const image = element.querySelector("img")!;
    expect(image.getAttribute("data-image-load-error")).toBe("true");
    expect(image.getAttribute("title")).toContain("Remote images are not loaded");
    expect(invokeCommand).not.toHaveBeenCalledWith("open_image_file", expect.anything());
    act(() => {
      element.editor.chain().setTextSelection(3).insertContent("X").run();
    });
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange.mock.calls[0][0]).toContain("# TiXtle");
  });

  test("a pasted image file is saved beside the document and inserted with an empty paragraph after it", async () => {
    invokeCommand.mockImplementation(async (name: string) =>
      name === "save_markdown_image" ? { path: "/work/docs/assets/shot.png", relative_path: "assets/shot.png", name: "shot.png", size: 4 } : { mime_type: "image/png", data_base64: "iVBORw==" },
    );
    const { view, onChange, onStatus } = mount();
    const element = await waitFor(() => editorElement(view.container));
    const file = new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], "", { type: "" });
    const event = new Event("paste", { bubbles: true, cancelable: true }) as ClipboardEvent;
    Object.defineProperty(event, "clipboardData", { value: { files: [file], getData: () => "", types: ["Files"], items: [] } });
    act(() => {
      element.editor.commands.setTextSelection(3);
      element.dispatchEvent(event);
    });
    await waitFor(() => expect(onChange).toHaveBeenCalled());
    expect(invokeCommand).toHaveBeenCalledWith("save_markdown_image", { request: { document_path: "/work/docs/note.md", mime_type: "image/png", data_base64: "iVBORw==" } });
    const text = onChange.mock.calls.at(-1)![0] as string;
    expect(text).toContain("![image](assets/shot.png)");
    const json = element.editor.getJSON().content!;
    const index = json.findIndex((node) => node.type === "image" && node.attrs?.src === "assets/shot.png");
    expect(json[index + 1]).toMatchObject({ type: "paragraph" });
    expect(json[index + 1].content ?? []).toEqual([]);
    expect(onStatus).toHaveBeenCalledWith({ type: "translation", key: "editor.markdown.imagesInserted", params: { count: 1 } });
  });

  test("a document nested past the Markdown bounds is not read into the view, and the view says so", async () => {
    const deep = Array.from({ length: 2000 }, (_, i) => `${"  ".repeat(i)}- x`).join("\n");
    const { view, onChange } = mountMarkdownEditor(deep);
    const element = await waitFor(() => editorElement(view.container));
    await waitFor(() => expect(view.container.querySelector(".markdown-rich-too-deep")?.textContent).toContain("nests too deeply"));
    expect(element.querySelectorAll("li")).toHaveLength(0);
    expect(element.editor.isEditable).toBe(false);
    expect(onChange).not.toHaveBeenCalled();
  });
});

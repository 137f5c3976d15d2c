import { act, cleanup, render, screen } from "@testing-library/react";
import { createElement, useEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { OpenedTextFile } from "../../../platform/bridge/records";
import type { EditorTab } from "../../../workbench/documents/model/tabs";
import type { EditorPaneViewProps } from "../../../workbench/panes/registry";

const mounts = vi.hoisted(() => ({ count: 0 }));

vi.mock("./TextEditorPane", () => ({
  TextEditorPane: (props: EditorPaneViewProps) => {
    useEffect(() => {
      mounts.count += 1;
    }, []);
    return createElement("div", { "data-testid": "pane" }, props.tab.path);
  },
}));
vi.mock("../grammar/code-blocks", () => ({ installCodeBlockHighlighter: () => undefined }));
// The backend's answer to a file read, held until the case lets it through.
const invokeCommand = vi.hoisted(() => vi.fn());
vi.mock("../../../platform/bridge/runtime", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../platform/bridge/runtime")>()),
  invokeCommand: (...args: unknown[]) => invokeCommand(...args),
}));

const props = (path: string) => ({ tab: { id: path, path, kind: "file" } as EditorTab, viewMode: "editor" }) as unknown as EditorPaneViewProps;

async function freshModules() {
  vi.resetModules();
  mounts.count = 0;
  await import("./register");
  const registry = await import("../../../workbench/panes/registry");
  const reading = await import("../../../workbench/documents/read-tab");
  return { view: registry.editorPaneViewFor({ kind: "file" } as EditorTab, "editor")!, readTab: reading.readPathBackedEditorTab };
}

describe("the text editor view", () => {
  afterEach(cleanup);

  it("keeps the editor it mounted while the scripts loaded, and draws at once once they are there", async () => {
    const { view } = await freshModules();
    const first = render(createElement(view, props("/w/a.txt")));
    expect(screen.queryByTestId("pane")).toBeNull();
    await act(async () => {});
    expect(screen.getByTestId("pane").textContent).toBe("/w/a.txt");
    first.rerender(createElement(view, props("/w/b.txt")));
    expect(screen.getByTestId("pane").textContent).toBe("/w/b.txt");
    expect(mounts.count).toBe(1);
    first.unmount();

    render(createElement(view, props("/w/c.txt")));
    expect(screen.getByTestId("pane").textContent).toBe("/w/c.txt");
  });

  it("starts loading the scripts when a text file is being opened", async () => {
    const { view, readTab } = await freshModules();
    let answer: (file: OpenedTextFile) => void = () => {};
    invokeCommand.mockImplementationOnce(() => new Promise<OpenedTextFile>((resolve) => (answer = resolve)));
    const opening = readTab("/w/a.txt");
    await act(async () => {});
    expect(invokeCommand).toHaveBeenCalledWith("open_file", { path: "/w/a.txt" });
    // The file is still being read, and its view draws at once.
    render(createElement(view, props("/w/a.txt")));
    expect(screen.getByTestId("pane").textContent).toBe("/w/a.txt");
    answer({
      path: "/w/a.txt", name: "a.txt", contents: "text", encoding: "utf-8", size: 4, readonly: false,
      large_file: false, chunk_start: 0, chunk_end: 4, modified_ms: 1,
    });
    expect(await opening).toMatchObject({ kind: "file", path: "/w/a.txt", content: "text" });
  });
});

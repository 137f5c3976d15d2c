import { act, cleanup, render, screen } from "@testing-library/react";
import { createElement, useEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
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

const props = (path: string) => ({ tab: { id: path, path, kind: "file" } as EditorTab, viewMode: "editor" }) as unknown as EditorPaneViewProps;

async function freshModules() {
  vi.resetModules();
  mounts.count = 0;
  await import("./register");
  const registry = await import("../../../workbench/panes/registry");
  const loading = await import("../../../workbench/documents/model/pane-loading");
  return { view: registry.editorPaneViewFor({ kind: "file" } as EditorTab, "editor")!, start: loading.startPaneKindLoading };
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
    const { view, start } = await freshModules();
    start("file");
    await act(async () => {});
    render(createElement(view, props("/w/a.txt")));
    expect(screen.getByTestId("pane").textContent).toBe("/w/a.txt");
  });
});

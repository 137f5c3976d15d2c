import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { translate } from "../../../shared/i18n/model/translate";
import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { AgentMarkdown, markdownComponents } from "./AgentMarkdown";
import { prepareAgentMarkdown } from "./preprocess";
import { parseMarkdownTree } from "./markdownTree";

const t = (key: string, params?: Record<string, unknown>) => translate("en-US", key, params);

/**
 * A stand-in for the page's worker: parses what it is sent a task later, as
 * the real one replies; `broken` makes it fail to start, as a page whose
 * policy refuses workers does.
 */
class FakeWorker {
  static broken = false;
  static requests = 0;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  constructor() {
    if (FakeWorker.broken) setTimeout(() => this.onerror?.(), 0);
  }
  postMessage(request: { id: number; text: string }) {
    FakeWorker.requests += 1;
    if (FakeWorker.broken) return;
    setTimeout(() => this.onmessage?.({ data: { id: request.id, tree: structuredClone(parseMarkdownTree(request.text)) } }), 0);
  }
  terminate() {}
}

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

// An answer of the kinds models write: lists tight and loose, code, a table, math, raw HTML, links.
const answer = [
  "Intro with **bold**, `code <b>` and a [link](https://example.com).",
  "- one\n- two",
  "1. first\n\n2. second\n\n3. third",
  "Between.",
  "- loose a\n\n- loose b\n\n  continued",
  "```py\nx = 1\n\ny = 2\n```",
  "| a | b |\n|---|---|\n| 1 | 2 |",
  "Math $a^2$ here.",
  '<img src=x onerror="window.__pwned=1">',
  "<!-- a comment\n\nstill the comment -->",
  "> quoted\n\nAfter the quote.",
  "Last paragraph.",
].join("\n\n");

/** The answer parsed as one text and drawn as one tree, as react-markdown would draw it. */
function wholeHtml(text: string): string {
  const [segment] = prepareAgentMarkdown(text);
  const tree = parseMarkdownTree(segment.text);
  const options = { Fragment, jsx, jsxs, components: markdownComponents(t, undefined), ignoreInvalidStyle: true, passKeys: true, passNode: true };
  const { container, unmount } = render(<div className="agent-markdown">{toJsxRuntime(tree, options)}</div>);
  const html = container.innerHTML;
  unmount();
  return html;
}

function finalHtml(text: string): string {
  const { container, unmount } = render(<AgentMarkdown text={text} t={t} />);
  const html = container.innerHTML;
  unmount();
  return html;
}

async function stream(text: string, step: number) {
  const view = render(<AgentMarkdown text="" t={t} streaming />);
  for (let end = step; end < text.length + step; end += step) {
    view.rerender(<AgentMarkdown text={text.slice(0, end)} t={t} streaming />);
    // Let some replies arrive between renders, as frames do.
    if ((end / step) % 3 === 0) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  }
  view.rerender(<AgentMarkdown text={text} t={t} />);
  await waitFor(() => expect(view.container.querySelector("[data-markdown-pending]")).toBeNull());
  return view;
}

describe("an answer streamed through the parsing worker", () => {
  // The long answer has more groups than one run of drawn groups holds.
  const long = Array.from({ length: 8 }, () => answer).join("\n\n");
  it.each([
    ["answer", 7, answer],
    ["answer", 40, answer],
    ["answer", 400, answer],
    ["long answer", 23, long],
  ])("ends drawn exactly as the same %s drawn at once (%d characters a render)", async (_name, step, text) => {
    FakeWorker.broken = false;
    const expected = wholeHtml(text);
    expect(finalHtml(text)).toBe(expected);
    vi.stubGlobal("Worker", FakeWorker);
    const view = await stream(text, step);
    expect(view.container.innerHTML).toBe(expected);
    expect(view.container.querySelector("img, script")).toBeNull();
    view.unmount();
  });

  it("draws a group as plain text until its tree arrives", async () => {
    FakeWorker.broken = false;
    vi.stubGlobal("Worker", FakeWorker);
    const view = render(<AgentMarkdown text={"**done** block\n\nstill grow"} t={t} streaming />);
    expect(FakeWorker.requests).toBeGreaterThan(0);
    const pending = view.container.querySelector("[data-markdown-pending]");
    expect(pending?.textContent).toBe("**done** block");
    await waitFor(() => expect(view.container.querySelector("strong")?.textContent).toBe("done"));
    expect(view.container.querySelector("[data-markdown-pending]")).toBeNull();
  });

  it("parses at once when the worker cannot start", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    FakeWorker.broken = true;
    // A page of its own: the worker of the earlier cases is not this one.
    vi.resetModules();
    const { AgentMarkdown } = await import("./AgentMarkdown");
    const view = render(<AgentMarkdown text={"first *broken* block\n\nstill grow"} t={t} streaming />);
    await waitFor(() => expect(view.container.querySelector("em")?.textContent).toBe("broken"));
    view.rerender(<AgentMarkdown text={"first *broken* block\n\nsecond _block_\n\nstill"} t={t} streaming />);
    // Once the worker has failed, new groups are drawn parsed in the same render.
    expect(view.container.querySelectorAll("em")).toHaveLength(2);
    expect(view.container.querySelector("[data-markdown-pending]")).toBeNull();
  });
});

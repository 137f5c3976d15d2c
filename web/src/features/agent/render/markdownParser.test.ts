import type { Element, Root } from "hast";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MARKDOWN_PLAIN_CLASS, parseMarkdownTree } from "./markdownTree";

type Reply = { data: unknown };

/** A worker whose replies the test hands over itself; it says it is ready a task after it starts. */
class HeldWorker {
  static started: HeldWorker[] = [];
  onmessage: ((event: Reply) => void) | null = null;
  onerror: (() => void) | null = null;
  requests: { id: number; text: string }[] = [];
  terminated = false;
  constructor() {
    HeldWorker.started.push(this);
    setTimeout(() => this.onmessage?.({ data: { ready: true } }), 0);
  }
  postMessage(request: { id: number; text: string }) {
    this.requests.push(request);
  }
  terminate() {
    this.terminated = true;
  }
  reply(request: { id: number; text: string }) {
    this.onmessage?.({ data: { id: request.id, tree: parseMarkdownTree(request.text, { math: false }) } });
  }
}

/** The parser module afresh, with the held worker in place of the page's. */
async function freshParser() {
  HeldWorker.started = [];
  vi.stubGlobal("Worker", HeldWorker);
  vi.resetModules();
  return import("./markdownParser");
}

const nestedList = (levels: number) => Array.from({ length: levels }, (_, i) => `${"  ".repeat(i)}- x`).join("\n");

function plainText(tree: Root): string | null {
  const last = tree.children[tree.children.length - 1] as Element;
  const classes = (last?.properties?.className as string[] | undefined) ?? [];
  return classes.includes(MARKDOWN_PLAIN_CLASS) ? (last.children[0] as { value: string }).value : null;
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("markdownTreeFor", () => {
  it.each([
    ["2,000 nested list levels", nestedList(2000), "ul"],
    ["5,000 nested quotes and a long list after them", `${"> ".repeat(5000)}x\n\n${nestedList(300)}`, null],
    ["a 5 MiB line of emphasis", "lorem *ipsum* dolor ".repeat(262_144), null],
  ])("parses the short head of %s here, at once, with the rest as plain text and no worker", async (_name, text, head) => {
    const parser = await freshParser();
    for (const mayDefer of [false, true]) {
      const tree = parser.markdownTreeFor(text, mayDefer);
      expect(tree).not.toBeNull();
      expect((tree!.children[0] as Element).tagName).toBe(head ?? "p");
      expect(text.endsWith(plainText(tree!)!)).toBe(true);
      expect(plainText(tree!)!.length).toBeGreaterThan(text.length / 2);
    }
    expect(HeldWorker.started).toHaveLength(0);
  });

  it("still sends a long text within the bounds to the worker", async () => {
    const parser = await freshParser();
    const text = "A long paragraph of *prose* within every bound. ".repeat(800);
    expect(parser.markdownTreeFor(text, false)).toBeNull();
    expect(HeldWorker.started[0].requests.map((request) => request.text)).toEqual([text]);
  });

  it("keeps a tree whose reply waited behind a busy page, and gives up a group only when the budget runs out on time", async () => {
    vi.useFakeTimers();
    const parser = await freshParser();
    const [first, second, third] = ["First", "Second", "Third"].map((word) => `${word} long paragraph of *prose*. `.repeat(800));
    expect(parser.markdownTreeFor(first, false)).toBeNull();
    const worker = HeldWorker.started[0];
    await vi.advanceTimersByTimeAsync(1);
    // The page's thread is held past the budget (drawing, say): the budget's
    // timer runs late, while the worker's reply waits behind it.
    vi.setSystemTime(Date.now() + 3 * parser.PARSE_BUDGET_MS);
    await vi.advanceTimersByTimeAsync(parser.PARSE_BUDGET_MS);
    expect(parser.markdownParsePending(first)).toBe(true);
    worker.reply(worker.requests[0]);
    const tree = parser.markdownTreeFor(first, false);
    expect(plainText(tree!)).toBeNull();
    expect(tree!.children.some((child) => (child as Element).tagName === "p")).toBe(true);
    expect(worker.terminated).toBe(false);

    // A group the worker holds past the budget, on a page that is free, is drawn plain.
    expect(parser.markdownTreeFor(second, false)).toBeNull();
    await vi.advanceTimersByTimeAsync(parser.PARSE_BUDGET_MS + 10);
    expect(parser.markdownParsePending(second)).toBe(false);
    expect(plainText(parser.markdownTreeFor(second, false)!)).toBe(second);
    expect(worker.terminated).toBe(true);
    // The next long group gets a worker of its own.
    expect(parser.markdownTreeFor(third, false)).toBeNull();
    expect(HeldWorker.started).toHaveLength(2);
    expect(HeldWorker.started[1].requests.map((request) => request.text)).toEqual([third]);
  });
});

import { afterEach, describe, expect, it } from "vitest";
import { LARGE_FILE_DRAWN_MATCHES, LargeFileViewerEngine } from "./LargeFileViewerEngine";
import { EMPTY_EDITOR_DOCUMENT } from "./types";

describe("large-file viewer matches", () => {
  let engine: LargeFileViewerEngine | null = null;
  let host: HTMLElement | null = null;
  afterEach(() => {
    engine?.destroy();
    host?.remove();
    engine = null;
    delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
  });

  function mount(content: string) {
    host = document.createElement("div");
    document.body.append(host);
    engine = new LargeFileViewerEngine();
    engine.mount(host);
    engine.setDocument({ ...EMPTY_EDITOR_DOCUMENT, path: "/w/big.log", content });
    const block = host.querySelector("pre")!;
    const scrolled: string[] = [];
    // jsdom has no layout: record which mark was brought into view.
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.textContent ?? "");
    };
    return { engine, block, scrolled };
  }

  const marks = (block: HTMLElement) => [...block.querySelectorAll("mark.large-file-match")].map((mark) => [mark.textContent, mark.classList.contains("active")]);

  it("draws every match of a search, moves the active one on each jump, and keeps the text", () => {
    const { engine, block, scrolled } = mount("alpha Beta\nbeta gamma\nBETA");
    expect(engine.search("beta", false)).toHaveLength(3);
    expect(marks(block)).toEqual([["Beta", true], ["beta", false], ["BETA", false]]);
    engine.selectMatch("beta", false, 2);
    expect(marks(block)).toEqual([["Beta", false], ["beta", false], ["BETA", true]]);
    expect(scrolled).toEqual(["BETA"]);
    engine.selectMatch("beta", true, 0);
    expect(marks(block)).toEqual([["beta", true]]);
    expect(block.textContent).toBe("alpha Beta\nbeta gamma\nBETA");
  });

  it("marks a search result up to its line end, and clears it", () => {
    const { engine, block, scrolled } = mount("one two\nthree");
    engine.highlightSearchResult({ line: 1, column: 5 }, "two and more");
    expect(marks(block)).toEqual([["two", true]]);
    expect(scrolled).toEqual(["two"]);
    engine.clearSearchHighlight();
    expect(marks(block)).toEqual([]);
    expect(block.textContent).toBe("one two\nthree");
  });

  it("drops the marks when another chunk comes, and draws no more than the cap around the active match", () => {
    const { engine, block } = mount("x".repeat(LARGE_FILE_DRAWN_MATCHES * 2));
    engine.selectMatch("x", true, LARGE_FILE_DRAWN_MATCHES * 2 - 1);
    const drawn = marks(block);
    expect(drawn).toHaveLength(LARGE_FILE_DRAWN_MATCHES);
    expect(drawn[drawn.length - 1]).toEqual(["x", true]);
    engine.syncDocumentContent({ ...EMPTY_EDITOR_DOCUMENT, path: "/w/big.log", content: "next chunk" });
    expect(marks(block)).toEqual([]);
    expect(block.textContent).toBe("next chunk");
  });
});

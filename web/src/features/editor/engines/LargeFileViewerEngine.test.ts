import { afterEach, describe, expect, it } from "vitest";
import { LARGE_FILE_DRAWN_MATCHES, LARGE_FILE_PIECE_CHARS, LargeFileViewerEngine, linePieces } from "./LargeFileViewerEngine";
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

  it("draws a long chunk as blocks of whole lines, and a match across two blocks in both", () => {
    const line = "y".repeat(99) + "\n";
    const long = "z".repeat(LARGE_FILE_PIECE_CHARS * 2) + "\n";
    const text = line.repeat(400) + long + line.repeat(10);
    const { engine, block } = mount(text);
    const pieces = [...block.querySelectorAll<HTMLElement>(".large-file-piece")];
    expect(pieces.length).toBeGreaterThan(2);
    expect(block.textContent).toBe(text);
    for (const piece of pieces.slice(0, -1)) expect(piece.textContent!.endsWith("\n")).toBe(true);
    expect(pieces.some((piece) => piece.textContent === long)).toBe(true);
    expect(pieces[0].style.getPropertyValue("--columns")).toBe("99");
    expect(Number(pieces[0].style.getPropertyValue("--lines"))).toBe(pieces[0].textContent!.split("\n").length - 1);

    // Each line's last letter, its break and the next line's first: one match ends every block.
    engine.search("y\ny", true);
    const drawn = [...block.querySelectorAll<HTMLElement>(".large-file-piece")];
    expect(drawn[0].lastElementChild!.textContent).toBe("y\n");
    expect(drawn[1].firstElementChild!.textContent).toBe("y");
    expect(drawn[1].firstChild).toBe(drawn[1].firstElementChild);
    expect(block.textContent).toBe(text);
  });
});

describe("large-file viewer blocks", () => {
  it.each([
    ["an empty chunk", "", 8, [[0, 0]]],
    ["short lines", "ab\ncd\nef\n", 4, [[0, 3], [3, 6], [6, 9]]],
    ["a line longer than a block stays whole", "abcdefgh\nij\n", 4, [[0, 9], [9, 12]]],
    ["no break at the end", "ab\ncdefgh", 4, [[0, 3], [3, 9]]],
  ])("%s", (_name, text, size, expected) => {
    expect(linePieces(text, size)).toEqual(expected);
  });
});


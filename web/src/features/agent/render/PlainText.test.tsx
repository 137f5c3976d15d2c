import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { PlainText } from "./PlainText";
import { PLAIN_PIECE_CHARS, UNWRAPPED_INDENT_COLUMNS } from "./plainPieces";

afterEach(cleanup);

describe("PlainText", () => {
  it("draws short text as one paragraph at once", () => {
    const { container } = render(<PlainText className="agent-markdown-plain" text={"two\nlines"} pending />);
    const paragraph = container.querySelector("p.agent-markdown-plain");
    expect(paragraph?.textContent).toBe("two\nlines");
    expect(paragraph?.hasAttribute("data-markdown-pending")).toBe(true);
    expect(paragraph?.classList.contains("agent-plain-unwrapped")).toBe(false);
  });

  it("draws text indented deeper than a line holds unwrapped, short or long", () => {
    const deep = `shallow\n${" ".repeat(UNWRAPPED_INDENT_COLUMNS)}- deep`;
    const { container } = render(
      <>
        <PlainText className="short" text={deep} />
        <PlainText className="long" text={`${"words ".repeat(PLAIN_PIECE_CHARS)}\n${deep}`} />
        <PlainText className="shallow" text={`${" ".repeat(UNWRAPPED_INDENT_COLUMNS - 1)}- x`} />
      </>,
    );
    expect(container.querySelector("p.short")?.classList.contains("agent-plain-unwrapped")).toBe(true);
    expect(container.querySelector("div.long")?.classList.contains("agent-plain-unwrapped")).toBe(true);
    expect(container.querySelector("p.shallow")?.classList.contains("agent-plain-unwrapped")).toBe(false);
  });

  it("draws megabytes as blocks of pieces, the first at once and the rest over the next frames, every character kept", async () => {
    const text = Array.from({ length: 2000 }, (_, i) => `${"  ".repeat(i)}- x`).join("\n");
    const { container } = render(<PlainText className="agent-markdown-plain" text={text} />);
    const block = container.querySelector(".agent-markdown-plain") as HTMLElement;
    expect(block.tagName).toBe("DIV");
    const first = block.querySelectorAll(".agent-plain-piece").length;
    expect(first).toBeGreaterThan(0);
    expect(block.textContent!.length).toBeLessThan(text.length / 2);
    expect(text.startsWith(block.textContent!)).toBe(true);
    expect(block.getAttribute("data-plain-drawn")).toBe("partly");
    await waitFor(() => expect(block.getAttribute("data-plain-drawn")).toBe("all"), { timeout: 10_000 });
    expect(block.textContent).toBe(text);
    expect(block.querySelectorAll(".agent-plain-piece").length).toBeGreaterThan(first);
    for (const piece of block.querySelectorAll(".agent-plain-piece")) expect(piece.textContent!.length).toBeLessThanOrEqual(PLAIN_PIECE_CHARS);
  });

  it("keeps the pieces it drew while the text grows, and never draws less than before", async () => {
    const line = "streamed words and more words ".repeat(40);
    const texts = Array.from({ length: 30 }, (_, i) => line.repeat(i + 1));
    const view = render(<PlainText className="agent-markdown-tail" text={texts[0]} />);
    let drawn = 0;
    for (const text of texts.slice(1)) {
      view.rerender(<PlainText className="agent-markdown-tail" text={text} />);
      const shown = view.container.querySelector(".agent-markdown-tail")!.textContent!;
      expect(text.startsWith(shown)).toBe(true);
      expect(shown.length).toBeGreaterThanOrEqual(drawn);
      drawn = shown.length;
    }
    const last = texts[texts.length - 1];
    await waitFor(() => expect(view.container.querySelector(".agent-markdown-tail")!.textContent).toBe(last), { timeout: 10_000 });
  });
});

import { describe, expect, it } from "vitest";
import { indentedBeyond, NO_PLAIN_PIECES, plainTextPieces } from "./plainPieces";

describe("plainTextPieces", () => {
  // [name, text, size, the pieces]
  const cases: [string, string, number, string[]][] = [
    ["a text of one piece", "short text", 16, ["short text"]],
    ["the empty text", "", 16, []],
    ["cut after the last line break in the second half", "aaaa\nbbbbbb\ncc\ndddd", 8, ["aaaa\n", "bbbbbb\n", "cc\ndddd"]],
    ["a line break in the first half only: cut after a blank", "a\nbbbb cccc dddd", 8, ["a\nbbbb ", "cccc ", "dddd"]],
    ["a line without blanks: cut at the size", "abcdefghijkl", 5, ["abcde", "fghij", "kl"]],
    ["a tab is a blank too", "abcd\tefgh", 6, ["abcd\t", "efgh"]],
    ["a surrogate pair stays whole", `abc${"\u{1F600}"}def`, 4, ["abc", `${"\u{1F600}"}de`, "f"]],
    ["CRLF line breaks cut after the line feed", "abc\r\ndef\r\nghi", 6, ["abc\r\n", "def\r\n", "ghi"]],
  ];
  it.each(cases)("%s", (_name, text, size, pieces) => {
    const cut = plainTextPieces(text, size);
    expect(cut.pieces).toEqual(pieces);
    expect(cut.pieces.join("")).toBe(text);
  });

  it("cuts megabytes of nested indentation and of one line into pieces of at most the size, every character kept", () => {
    const nested = Array.from({ length: 2000 }, (_, i) => `${"  ".repeat(i)}- x`).join("\n");
    const line = "lorem *ipsum* dolor ".repeat(262_144);
    for (const text of [nested, line]) {
      const { pieces } = plainTextPieces(text, 16 * 1024);
      expect(pieces.join("")).toBe(text);
      expect(Math.max(...pieces.map((piece) => piece.length))).toBeLessThanOrEqual(16 * 1024);
      // At least half a piece each but the last: no run of tiny blocks.
      expect(pieces.slice(0, -1).every((piece) => piece.length >= 8 * 1024)).toBe(true);
    }
  });

  it("cuts a growing text again only from its last piece, as it would cut the whole", () => {
    const text = Array.from({ length: 400 }, (_, i) => `line ${i} ${"word ".repeat(i % 17)}`).join("\n");
    let cut = NO_PLAIN_PIECES;
    for (let end = 1; end <= text.length; end += 97) {
      const next = plainTextPieces(text.slice(0, end), 256, cut);
      // Every piece but the last of the shorter text is kept as it was.
      cut.pieces.slice(0, -1).forEach((piece, i) => expect(next.pieces[i]).toBe(piece));
      expect(next.pieces).toEqual(plainTextPieces(text.slice(0, end), 256).pieces);
      cut = next;
    }
    expect(plainTextPieces(cut.text, 256, cut)).toBe(cut);
    // A text that does not continue the earlier one is cut afresh.
    expect(plainTextPieces("other text", 256, cut).pieces).toEqual(["other text"]);
  });
});

describe("indentedBeyond", () => {
  // [name, text, whether a line's text begins after at least 8 columns of blanks]
  const cases: [string, string, boolean][] = [
    ["seven blanks", "       x", false],
    ["eight blanks", "        x", true],
    ["a deep line after shallow ones", "a\n  b\n         c", true],
    ["blanks after the start of a line do not count", "a                 b", false],
    ["a tab reaches the next multiple of four", "  \t\tx", true],
    ["a line of blanks alone does not count", "a\n          \nb", false],
    ["the empty text", "", false],
  ];
  it.each(cases)("%s", (_name, text, deep) => {
    expect(indentedBeyond(text, 8)).toBe(deep);
  });
});

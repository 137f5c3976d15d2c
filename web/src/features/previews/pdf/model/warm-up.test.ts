import { describe, expect, it } from "vitest";
import { warmUpPdfBytes } from "./warm-up";

// A wrong offset would not fail the warm-up: the library rebuilds the table by
// scanning the file, slowly and with a warning. So the table is checked here.
describe("warmUpPdfBytes", () => {
  const text = new TextDecoder().decode(warmUpPdfBytes());

  it("points startxref at the table and every entry at its object", () => {
    const start = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)?.[1]);
    expect(text.startsWith("xref\n", start)).toBe(true);
    const entries = [...text.slice(start).matchAll(/^(\d{10}) 00000 n $/gm)].map((match) => Number(match[1]));
    expect(entries).toHaveLength(5);
    entries.forEach((offset, index) => expect(text.startsWith(`${index + 1} 0 obj\n`, offset)).toBe(true));
    expect(text).toContain("/Size 6 /Root 1 0 R");
  });

  it("gives the contents stream its exact length", () => {
    const match = /<< \/Length (\d+) >>\nstream\n([^]*?)\nendstream/.exec(text)!;
    expect(match[2]).toHaveLength(Number(match[1]));
  });
});

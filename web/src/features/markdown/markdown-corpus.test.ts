// The writer against real documents: the hand-made fixtures and every
// README.md up to 200 KB under node_modules (fixed by the lock file). An
// untouched document reports nothing, an edit undone reports the original
// bytes, and reading, writing and reading again gives the same document.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { Editor } from "@tiptap/core";
import { afterAll, describe, expect, test } from "vitest";
import { createMarkdownExtensions } from "./extensions";
import { MarkdownEditorBinding } from "./markdown-binding";
import { markdownDocumentNode, markdownManagerOf, writeMarkdownDocument, writeMarkdownJson } from "./markdown-document";

const WEB_ROOT = resolve(__dirname, "../../..");
const FIXTURES = join(WEB_ROOT, "test/fixtures/markdown");
const MAX_README_BYTES = 200 * 1024;

function readmes(dir: string, out: string[]): string[] {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) readmes(path, out);
    else if (entry.isFile() && entry.name === "README.md" && statSync(path).size <= MAX_README_BYTES) out.push(path);
  }
  return out;
}

const corpus = [
  ...readdirSync(FIXTURES).filter((name) => name.endsWith(".md")).map((name) => join(FIXTURES, name)),
  ...readmes(join(WEB_ROOT, "node_modules"), []).sort(),
];

// Documents whose second reading still differs from the first, with the cause.
// Opening and undoing keep their bytes all the same; the list must shrink, so a
// listed file that starts passing fails here until it is taken off.
const KNOWN_REREAD_DIVERGENCES: Record<string, string> = {
  "node_modules/ajv/README.md": "a code block indented under a list item after a lazy paragraph line moves out of the item",
  "node_modules/punycode/README.md": "a code block in a list item keeps one more blank of indentation on the second reading",
  "node_modules/lightningcss/README.md": "two adjacent bullet lists in one item merge into one",
  "node_modules/mermaid/README.md": "a hard break followed by a lazy continuation line is read as a soft break",
  "node_modules/libphonenumber-js/README.md": "an empty level-6 heading reads back as a paragraph, and adjacent raw HTML blocks in a list item merge into one",
};

const live = new Editor({ extensions: createMarkdownExtensions() });
afterAll(() => live.destroy());

describe(`markdown corpus (${corpus.length} files)`, () => {
  test("holds the fixtures and the package READMEs", () => {
    expect(corpus.length).toBeGreaterThan(100);
  });

  // Reading a large document with inline HTML takes the framework minutes on a loaded machine.
  test.each(corpus.map((path) => [relative(WEB_ROOT, path), path]))("%s", { timeout: 900_000 }, (_name, path) => {
    const text = readFileSync(path, "utf8");
    const manager = markdownManagerOf(live);
    const first = markdownDocumentNode(live.schema, manager, text);
    const written = writeMarkdownDocument(manager, first);
    // The block-by-block writer gives the framework's whole-document output.
    expect(written === writeMarkdownJson(manager, first.toJSON())).toBe(true);

    // Opened as a clean tab: nothing is reported; an edit is, and its undo reports the original bytes.
    const reports: string[] = [];
    const binding = new MarkdownEditorBinding(live, (next) => reports.push(next));
    try {
      binding.setClean(text);
      binding.applyText(text, false);
      binding.report();
      expect(reports).toEqual([]);
      const { state } = live;
      live.view.dispatch(state.tr.insert(state.doc.content.size, state.schema.nodes.paragraph.create(null, state.schema.text("An edit."))));
      expect(reports).toHaveLength(1);
      expect(reports[0]).toContain("An edit.");
      // After the edit, with the untouched blocks' texts kept, the same.
      expect(binding.output() === writeMarkdownJson(manager, live.state.doc.toJSON())).toBe(true);
      live.commands.undo();
      expect(reports.at(-1) === text).toBe(true);
    } finally {
      binding.dispose();
    }

    // Read, write, read gives the same document, and a second write the same text.
    const second = markdownDocumentNode(live.schema, manager, written);
    const name = relative(WEB_ROOT, path);
    if (name in KNOWN_REREAD_DIVERGENCES) {
      expect(second.toJSON()).not.toEqual(first.toJSON());
      return;
    }
    expect(second.toJSON()).toEqual(first.toJSON());
    expect(writeMarkdownDocument(manager, second)).toBe(written);
  });
});

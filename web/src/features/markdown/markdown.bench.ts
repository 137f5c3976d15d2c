// Speed of the Markdown editor in the page model (run by bench/web/markdown.mjs,
// never by the test run): opening a 1 MB document with the source keeper's
// canonical reading against the bare framework's setContent of the same
// text, and the main-thread cost of a keystroke in a 200 KB document with
// the Markdown output wired against the same editor without it.
import { Editor } from "@tiptap/core";
import { Markdown } from "@tiptap/markdown";
import StarterKit from "@tiptap/starter-kit";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { bench, describe } from "vitest";
import { createMarkdownExtensions } from "./extensions";
import { MarkdownEditorBinding } from "./markdown-binding";

const FIXTURES = path.resolve(__dirname, "../../../test/fixtures/markdown");
const OPEN_SIZE = Number(process.env.BRACKWEN_BENCH_OPEN_SIZE ?? 1_000_000);
const TYPING_SIZE = Number(process.env.BRACKWEN_BENCH_TYPING_SIZE ?? 200_000);
// Front matter is read only at the very start; the rest repeats.
const unit = readdirSync(FIXTURES)
  .filter((name) => name.endsWith(".md") && name !== "front-matter-and-html.md")
  .sort()
  .map((name) => readFileSync(path.join(FIXTURES, name), "utf8"))
  .join("\n\n");
const inlineHtml = 'Text with <b>bold</b>, <kbd>Ctrl</kbd>, <span class="note">a span</span> and <a href="x.html">a link</a> inline.\n\n';

function repeated(text: string, size: number): string {
  const parts: string[] = [];
  for (let length = 0; length < size; length += text.length + 2) parts.push(text);
  return parts.join("\n\n");
}

const documents = { "mixed forms": repeated(unit, OPEN_SIZE), "inline HTML paragraphs": repeated(inlineHtml, OPEN_SIZE) };
const options = { iterations: 3, warmupIterations: 1, time: 0, warmupTime: 0 };

for (const [name, text] of Object.entries(documents)) {
  describe(`open 1 MB: ${name}`, () => {
    bench(
      "bare setContent",
      () => {
        const editor = new Editor({ extensions: [StarterKit, Markdown] });
        editor.commands.setContent(text, { contentType: "markdown" });
        editor.destroy();
      },
      options,
    );
    bench(
      "rich editor with the source keeper",
      () => {
        const editor = new Editor({ extensions: createMarkdownExtensions() });
        const binding = new MarkdownEditorBinding(editor, () => {});
        binding.setClean(text);
        binding.applyText(text, false);
        binding.dispose();
        editor.destroy();
      },
      options,
    );
  });
}

function typingEditor(wired: boolean): Editor {
  const text = repeated(unit, TYPING_SIZE);
  const editor = new Editor({ extensions: createMarkdownExtensions() });
  const binding = new MarkdownEditorBinding(editor, () => {});
  binding.setClean(text);
  binding.applyText(text, false);
  if (!wired) binding.dispose();
  editor.commands.setTextSelection(Math.floor(editor.state.doc.content.size / 2));
  return editor;
}

describe("keystroke in 200 KB", () => {
  const typing = { iterations: 200, warmupIterations: 10, time: 0, warmupTime: 0 };
  const wired = typingEditor(true);
  const bare = typingEditor(false);
  bench("Markdown output wired", () => wired.view.dispatch(wired.state.tr.insertText("x")), typing);
  bench("no Markdown output", () => bare.view.dispatch(bare.state.tr.insertText("x")), typing);
});

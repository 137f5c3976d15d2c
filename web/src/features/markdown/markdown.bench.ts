// Speed of the Markdown editor in the page model (run by bench/web/markdown.mjs,
// never by the test run). Each bench times its two sides in turn, in one loop,
// and writes every sample to the file named by BRACKWEN_BENCH_MARKDOWN_SAMPLES;
// the script computes the figures.
// - Opening a 1 MB document as the editor does (a new editor, the binding, the
//   saved text's canonical reading, the document applied) against the bare
//   framework's setContent of the same text into an editor of the same schema
//   (which shows the same document: tables as tables, styled spans as styled
//   text), and, for reference, into the framework's starter set.
//   The document of inline HTML paragraphs is opt-in (BRACKWEN_BENCH_INLINE_HTML
//   set to its size): the framework reads each inline HTML tag through a new
//   schema, which takes about a minute per 20 KB on both sides and grows with
//   every editor made in the page.
// - Keystrokes in a 200 KB document, the editor with the Markdown output wired
//   (its change report going to a store that compares it with the saved text,
//   as the workbench does) against the same editor without it. The keystrokes
//   type words, with a Backspace, an Enter and a move to another block now and
//   then; each sample is the main-thread time of one keystroke's transaction,
//   which includes the update listeners the output runs in.
import { Editor } from "@tiptap/core";
import { Markdown } from "@tiptap/markdown";
import { TextSelection } from "@tiptap/pm/state";
import StarterKit from "@tiptap/starter-kit";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { bench, describe } from "vitest";
import { createMarkdownExtensions } from "./extensions";
import { MarkdownEditorBinding } from "./markdown-binding";

const FIXTURES = path.resolve(__dirname, "../../../test/fixtures/markdown");
const SAMPLES = process.env.BRACKWEN_BENCH_MARKDOWN_SAMPLES ?? "";
const OPEN_SIZE = Number(process.env.BRACKWEN_BENCH_OPEN_SIZE ?? 1_000_000);
// Each 1 MB open in the page model is slower than the one before it (on every
// side alike, the starter set's too), so more rounds add time rather than
// precision; the sides take turns in the order of each round.
const OPEN_ROUNDS = Number(process.env.BRACKWEN_BENCH_OPEN_ROUNDS ?? 1);
const TYPING_SIZE = Number(process.env.BRACKWEN_BENCH_TYPING_SIZE ?? 200_000);
const KEYSTROKES = Number(process.env.BRACKWEN_BENCH_KEYSTROKES ?? 400);
const ONLY = process.env.BRACKWEN_BENCH_ONLY ?? "";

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

function record(key: string, value: unknown): void {
  if (!SAMPLES) return;
  const all = existsSync(SAMPLES) ? (JSON.parse(readFileSync(SAMPLES, "utf8")) as Record<string, unknown>) : {};
  all[key] = value;
  writeFileSync(SAMPLES, JSON.stringify(all));
}

function timed(run: () => void, progress = ""): number {
  const start = performance.now();
  run();
  const time = performance.now() - start;
  // Opening 1 MB takes seconds each on a loaded machine: say how far it is.
  if (progress) process.stderr.write(`${progress}: ${time.toFixed(0)} ms\n`);
  return time;
}

const ran = new Set<string>();
const once = { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 };

function openBare(text: string): void {
  const editor = new Editor({ extensions: createMarkdownExtensions() });
  editor.commands.setContent(text, { contentType: "markdown" });
  editor.destroy();
}

function openStarter(text: string): void {
  const editor = new Editor({ extensions: [StarterKit, Markdown] });
  editor.commands.setContent(text, { contentType: "markdown" });
  editor.destroy();
}

function openRich(text: string): void {
  const editor = new Editor({ extensions: createMarkdownExtensions() });
  const binding = new MarkdownEditorBinding(editor, () => {});
  binding.setClean(text);
  binding.applyText(text, false);
  binding.dispose();
  editor.destroy();
}

const INLINE_HTML_SIZE = Number(process.env.BRACKWEN_BENCH_INLINE_HTML ?? 0);
const documents: Record<string, () => string> = { "mixed forms": () => repeated(unit, OPEN_SIZE) };
if (INLINE_HTML_SIZE > 0) documents["inline HTML paragraphs"] = () => repeated(inlineHtml, INLINE_HTML_SIZE);

for (const [name, make] of Object.entries(documents)) {
  if (ONLY && ONLY !== "open") continue;
  describe(`open 1 MB: ${name}`, () => {
    bench(
      "setContent and the rich editor in turn",
      () => {
        // The loop runs once, however often the bench mode calls it.
        if (ran.has(name)) return;
        ran.add(name);
        const text = make();
        const sides = { bare: openBare, rich: openRich, starter: openStarter };
        const times: Record<keyof typeof sides, number[]> = { bare: [], rich: [], starter: [] };
        // A round of each to warm up, then rounds in turn, each in another order.
        const orders = [["bare", "rich", "starter"], ["rich", "starter", "bare"], ["starter", "bare", "rich"]] as const;
        for (const side of orders[0]) timed(() => sides[side](text), `${name}, warm-up, ${side}`);
        for (let round = 0; round < OPEN_ROUNDS; round += 1) {
          for (const side of orders[(round + 1) % orders.length]) times[side].push(timed(() => sides[side](text), `${name}, round ${round + 1}, ${side}`));
        }
        const { bare, rich, starter } = times;
        record(`open: ${name}`, { bare, rich, starter, bytes: text.length });
      },
      once,
    );
  });
}

type Side = { editor: Editor; binding: MarkdownEditorBinding | null; changes: number };

function typingSide(text: string, wired: boolean): Side {
  const editor = new Editor({ extensions: createMarkdownExtensions() });
  const side: Side = { editor, binding: null, changes: 0 };
  const binding = new MarkdownEditorBinding(editor, (next) => {
    // What the workbench does with a report: keep the text and compare it with the saved text.
    side.changes += next !== text ? 1 : 0;
  });
  binding.setClean(text);
  binding.applyText(text, false);
  if (wired) side.binding = binding;
  else binding.dispose();
  return side;
}

/** Puts the cursor in the text block nearest to a fraction of the document. */
function moveTo(editor: Editor, fraction: number): void {
  const { doc } = editor.state;
  const selection = TextSelection.near(doc.resolve(Math.floor(doc.content.size * fraction)));
  editor.view.dispatch(editor.state.tr.setSelection(selection));
}

// A keystroke: mostly letters and blanks, with a Backspace, an Enter and a
// move elsewhere now and then (moves are not timed).
const WORDS = "the quick brown fox jumps over the lazy dog ";
function keystroke(editor: Editor, step: number): void {
  if (step % 29 === 28) editor.commands.splitBlock();
  else if (step % 11 === 10) {
    const { from, $from } = editor.state.selection;
    if ($from.parentOffset > 0) editor.view.dispatch(editor.state.tr.delete(from - 1, from));
    else editor.view.dispatch(editor.state.tr.insertText("y"));
  } else editor.view.dispatch(editor.state.tr.insertText(WORDS[step % WORDS.length]));
}

const MOVES = [0.5, 0.23, 0.81, 0.37, 0.64, 0.12, 0.93];

if (!ONLY || ONLY === "keystroke") {
  describe("keystroke in 200 KB", () => {
    bench(
      "with and without the Markdown output, in turn",
      () => {
        if (ran.has("keystroke")) return;
        ran.add("keystroke");
        const text = repeated(unit, TYPING_SIZE);
        const sides = { wired: typingSide(text, true), bare: typingSide(text, false) };
        const samples: Record<"wired" | "bare", number[]> = { wired: [], bare: [] };
        const warmup = Math.min(40, Math.floor(KEYSTROKES / 10));
        for (let step = 0; step < warmup + KEYSTROKES; step += 1) {
          if (step % 100 === 0) for (const side of Object.values(sides)) moveTo(side.editor, MOVES[(step / 100) % MOVES.length]);
          const order = step % 2 === 0 ? (["wired", "bare"] as const) : (["bare", "wired"] as const);
          for (const name of order) {
            const time = timed(() => keystroke(sides[name].editor, step));
            if (step >= warmup) samples[name].push(time);
          }
        }
        // The editors have schemas of their own: their documents compare as JSON.
        const same = JSON.stringify(sides.wired.editor.state.doc.toJSON()) === JSON.stringify(sides.bare.editor.state.doc.toJSON());
        const reported = sides.wired.changes;
        sides.wired.binding?.dispose();
        for (const side of Object.values(sides)) side.editor.destroy();
        if (!same) throw new Error("the two editors went apart");
        if (reported === 0) throw new Error("the wired editor reported no change");
        record("keystroke", { ...samples, bytes: text.length, reported });
      },
      once,
    );
  });
}

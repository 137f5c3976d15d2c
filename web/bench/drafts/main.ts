// Typing into a large file with its draft kept: 200 keystrokes into a text of
// 1.5 million characters, each followed by a draft flush, as the workbench
// queues a draft on every change. Two other drafts of 200,000 characters are
// stored beside it, so the drafts take 1.9 million of the 2 million
// characters they may. Each sample is the main-thread time of one flush; the
// reference, timed after the typing, is one plain local storage write of the
// file text, what a flush that writes the text whole costs at the least. bench/drafts.sh serves this page to
// Chromium and reads `window.__draftsBench`.
import { createDraftWriter } from "../../src/workbench/documents/model/drafts";

const FILE_CHARACTERS = 1_500_000;
const OTHER_CHARACTERS = 200_000;
const KEYSTROKES = 200;
const PLAIN_WRITES = 20;

export type BenchResult = { flush: number[]; plain: number[] } | { error: string };

function sourceText(length: number): string {
  const line = "    if (value > limit) { total += scale(value, 3); } // keep the running total\n";
  return line.repeat(Math.ceil(length / line.length)).slice(0, length);
}

/** Slicing a joined string makes the engine flatten it in place. */
function flatten(text: string): void {
  if (text.slice(0, 16).length < 0) throw new Error("unreachable");
}

function run(): BenchResult {
  localStorage.clear();
  const writer = createDraftWriter();
  writer.queue("/w/src/one.c", sourceText(OTHER_CHARACTERS), "utf-8");
  writer.queue("/w/src/two.c", sourceText(OTHER_CHARACTERS), "utf-8");
  writer.flush();
  let text = sourceText(FILE_CHARACTERS);
  const flush: number[] = [];
  const plain: number[] = [];
  // Types a word in the middle of the file, one character per keystroke.
  let caret = Math.floor(FILE_CHARACTERS / 2);
  const typed = "scale_factor ";
  for (let i = 0; i < KEYSTROKES; i++) {
    text = text.slice(0, caret) + typed[i % typed.length] + text.slice(caret);
    caret += 1;
    // The editor hands over its text as one flat string; so does this.
    flatten(text);
    writer.queue("/w/src/large.c", text, "utf-8");
    const started = performance.now();
    writer.flush();
    flush.push(performance.now() - started);
  }
  for (let i = 0; i < PLAIN_WRITES; i++) {
    text = text.slice(0, caret) + typed[i % typed.length] + text.slice(caret);
    caret += 1;
    const started = performance.now();
    localStorage.setItem("bench.plainText", text);
    plain.push(performance.now() - started);
  }
  localStorage.clear();
  return { flush, plain };
}

declare global {
  interface Window {
    __draftsBench?: BenchResult;
  }
}

setTimeout(() => {
  try {
    window.__draftsBench = run();
  } catch (error) {
    window.__draftsBench = { error: error instanceof Error ? error.message : String(error) };
  }
}, 0);

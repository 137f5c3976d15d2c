// Reads the drafts bench page (web/bench/drafts) in Debian's Chromium: 200
// keystrokes into a file of 1.5 million characters, a draft flush after
// each, two more drafts stored beside it. Prints the flush's median and p95
// beside one plain local storage write of the file text, and checks the
// bound: p95 flush at most 5 ms.
// usage: node bench/drafts.mjs <built page folder>
import { loadavg } from "node:os";
import { median, readBenchPage } from "./bench-page.mjs";

const P95_BOUND_MS = 5;
const p95 = (values) => [...values].sort((a, b) => a - b)[Math.ceil(values.length * 0.95) - 1];

const result = await readBenchPage(process.argv[2], "__draftsBench");
const flushP95 = p95(result.flush);
console.log(`load average ${loadavg()[0].toFixed(1)}`);
console.log(
  `draft flush after a keystroke in a 1.5 M character file: median ${median(result.flush).toFixed(2)} ms, p95 ${flushP95.toFixed(2)} ms, ` +
    `max ${Math.max(...result.flush).toFixed(2)} ms (${result.flush.length} keystrokes)`,
);
console.log(`one plain local storage write of the file text: median ${median(result.plain).toFixed(2)} ms, p95 ${p95(result.plain).toFixed(2)} ms`);
console.log(`p95 flush ${flushP95.toFixed(2)} ms (bound ${P95_BOUND_MS} ms): ${flushP95 <= P95_BOUND_MS ? "within" : "OVER"}`);
process.exit(flushP95 <= P95_BOUND_MS ? 0 : 1);

// The Markdown editor's speed in the page model (jsdom, through Vitest's
// bench mode on web/src/features/markdown/markdown.bench.ts, which times both
// sides of each figure in turn in one loop and hands over every sample):
// - opening a 1 MB Markdown file, the canonical reading of the saved text
//   included, against the bare framework's setContent of the same text into
//   an editor of the same schema: mean of the rounds, bound 2.5x (the
//   framework's starter set is printed beside it for reference);
// - keystroke-to-frame in a 200 KB document (the main-thread time of a
//   keystroke's transaction) with the Markdown output wired against the same
//   editor without it: p95, bound 2x.
// The load average is printed beside the figures: the machine may be shared.
// usage: node bench/web/markdown.mjs [open|keystroke]
//   BRACKWEN_BENCH_OPEN_ROUNDS (1), BRACKWEN_BENCH_KEYSTROKES (400) and the
//   document sizes (BRACKWEN_BENCH_OPEN_SIZE, BRACKWEN_BENCH_TYPING_SIZE) can be
//   set; BRACKWEN_BENCH_INLINE_HTML=<bytes> adds a document of inline HTML
//   paragraphs (slow in the framework itself, see the bench file).
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";

const OPEN_BOUND = 2.5;
const KEY_BOUND = 2;
const only = process.argv[2] ?? "";
if (only && only !== "open" && only !== "keystroke") {
  console.error("usage: node bench/web/markdown.mjs [open|keystroke]");
  process.exit(2);
}
const here = path.dirname(new URL(import.meta.url).pathname);
const web = path.resolve(here, "../../web");
const scratch = mkdtempSync(path.join(tmpdir(), "brackwen-bench-markdown-"));
const samplesFile = path.join(scratch, "samples.json");

const mean = (values) => values.reduce((sum, value) => sum + value, 0) / values.length;
function percentile(values, fraction) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(fraction * sorted.length) - 1)];
}
const load = () => loadavg().map((value) => value.toFixed(2)).join(" ");

let ok = false;
try {
  const loadBefore = load();
  const run = spawnSync("npx", ["--no-install", "vitest", "bench", "--run", "src/features/markdown/markdown.bench.ts"], {
    cwd: web,
    stdio: ["ignore", "inherit", "inherit"],
    env: { ...process.env, BRACKWEN_BENCH_MARKDOWN_SAMPLES: samplesFile, BRACKWEN_BENCH_ONLY: only },
  });
  const loadAfter = load();
  if (run.status !== 0) throw new Error(`vitest bench exited with ${run.status}`);
  if (!existsSync(samplesFile)) throw new Error("the bench wrote no samples");
  const samples = JSON.parse(readFileSync(samplesFile, "utf8"));
  const results = [];
  for (const name of ["mixed forms", "inline HTML paragraphs"]) {
    const open = samples[`open: ${name}`];
    if (!open) continue;
    const rich = mean(open.rich);
    const bare = mean(open.bare);
    const starter = mean(open.starter);
    const rounds = open.rich.map((value, index) => `${value.toFixed(0)}/${open.bare[index].toFixed(0)}`).join(", ");
    const reference = `starter set ${starter.toFixed(0)} ms, rich/starter ${(rich / starter).toFixed(2)}`;
    results.push([`open ${(open.bytes / 1e6).toFixed(2)} MB, ${name} (mean of ${open.rich.length}; rounds rich/bare ms: ${rounds}; ${reference})`, rich, bare, rich / bare, OPEN_BOUND]);
  }
  const keys = samples.keystroke;
  if (keys) {
    const wired = percentile(keys.wired, 0.95);
    const bare = percentile(keys.bare, 0.95);
    const median = `p50 ${percentile(keys.wired, 0.5).toFixed(2)} against ${percentile(keys.bare, 0.5).toFixed(2)} ms`;
    results.push([`keystroke p95 in ${(keys.bytes / 1e3).toFixed(0)} KB (${keys.wired.length} each; ${median})`, wired, bare, wired / bare, KEY_BOUND]);
  }
  if (results.length === 0) throw new Error("no figures");
  console.log(`load average before ${loadBefore}, after ${loadAfter}`);
  for (const [name, value, base, ratio, bound] of results) {
    console.log(`${name}: ${value.toFixed(2)} ms against ${base.toFixed(2)} ms, ratio ${ratio.toFixed(2)} (bound ${bound})${ratio <= bound ? "" : " OVER"}`);
  }
  ok = results.every(([, , , ratio, bound]) => ratio <= bound);
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(ok ? 0 : 1);

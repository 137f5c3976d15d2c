// The Markdown editor's speed in the page model (jsdom, through Vitest's
// bench mode on web/src/features/markdown/markdown.bench.ts):
// - opening a 1 MB Markdown file with the source keeper's canonical reading
//   against the bare framework's setContent of the same text, bound 2.5x;
// - a keystroke's main-thread time in a 200 KB document with the Markdown
//   output wired against the same editor without it, bound 2x on the p99
//   (the nearest tail figure the bench mode reports).
// usage: node bench/web/markdown.mjs
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const OPEN_BOUND = 2.5;
const KEY_BOUND = 2;
const here = path.dirname(new URL(import.meta.url).pathname);
const web = path.resolve(here, "../../web");
const scratch = mkdtempSync(path.join(tmpdir(), "brackwen-bench-markdown-"));
const output = path.join(scratch, "bench.json");

let ok = false;
try {
  const run = spawnSync("npx", ["--no-install", "vitest", "bench", "--run", "src/features/markdown/markdown.bench.ts", "--outputJson", output], {
    cwd: web,
    stdio: ["ignore", "inherit", "inherit"],
  });
  if (run.status !== 0) throw new Error(`vitest bench exited with ${run.status}`);
  const groups = JSON.parse(readFileSync(output, "utf8")).files.flatMap((file) => file.groups);
  const figure = (group, name) => {
    const found = groups.find((candidate) => candidate.fullName.endsWith(group))?.benchmarks.find((entry) => entry.name === name);
    if (!found) throw new Error(`no result for "${group}" / "${name}"`);
    return found;
  };
  const results = [];
  for (const name of ["mixed forms", "inline HTML paragraphs"]) {
    const bare = figure(`open 1 MB: ${name}`, "bare setContent").mean;
    const rich = figure(`open 1 MB: ${name}`, "rich editor with the source keeper").mean;
    results.push([`open 1 MB, ${name}`, rich, bare, rich / bare, OPEN_BOUND]);
  }
  const wired = figure("keystroke in 200 KB", "Markdown output wired").p99;
  const bare = figure("keystroke in 200 KB", "no Markdown output").p99;
  results.push(["keystroke p99 in 200 KB", wired, bare, wired / bare, KEY_BOUND]);
  for (const [name, value, base, ratio, bound] of results) {
    console.log(`${name}: ${value.toFixed(2)} ms against ${base.toFixed(2)} ms, ratio ${ratio.toFixed(2)} (bound ${bound})`);
  }
  ok = results.every(([, , , ratio, bound]) => ratio <= bound);
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(ok ? 0 : 1);

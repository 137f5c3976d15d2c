// Serves the built agent-render bench page on loopback, opens it in Debian's
// Chromium through playwright-core (from tests/e2e), and checks the bounds:
// list commits at most the animation frames + 2 in every round, and median
// time from the first delta to the drawn "done" at most 2x the <pre>.
// usage: node bench/agent-render.mjs <built page folder>
import { median, readBenchPage } from "./bench-page.mjs";

const COMMIT_SLACK = 2;
const TIME_BOUND = 2;
const root = process.argv[2];

const result = await readBenchPage(root, "__agentRenderBench");
result.list.forEach((run, i) =>
  console.log(
    `round ${i}: list ${run.ms.toFixed(1)} ms, ${run.commits} commits over ${run.frames} frames ` +
      `(React render ${run.renderMs.toFixed(1)} ms, longest commit ${run.longestRenderMs.toFixed(1)} ms); <pre> ${result.plain[i].toFixed(1)} ms`,
  ),
);
const listMs = median(result.list.map((run) => run.ms));
const plainMs = median(result.plain);
const ratio = listMs / plainMs;
const worst = Math.max(...result.list.map((run) => run.commits - run.frames));
console.log(`2000 deltas of 8 characters: message list ${listMs.toFixed(1)} ms, <pre> ${plainMs.toFixed(1)} ms (medians)`);
console.log(`commits minus frames, worst round: ${worst} (bound ${COMMIT_SLACK}): ${worst <= COMMIT_SLACK ? "within" : "OVER"}`);
console.log(`time ratio ${ratio.toFixed(2)} (bound ${TIME_BOUND}): ${ratio <= TIME_BOUND ? "within" : "OVER"}`);
const ok = worst <= COMMIT_SLACK && ratio <= TIME_BOUND;
process.exit(ok ? 0 : 1);

// Serves the built agent-render bench page on loopback, opens it in Debian's
// Chromium through playwright-core (from tests/e2e), and checks the bounds:
// list commits at most the animation frames + 2 in every round, and median
// time from the first delta to the drawn "done" at most 2x the <pre>.
// usage: node bench/agent-render.mjs <built page folder>
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { extname, join, normalize } from "node:path";

const COMMIT_SLACK = 2;
const TIME_BOUND = 2;
const root = process.argv[2];
const require = createRequire(new URL("../tests/e2e/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };
const server = createServer((request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname)).replace(/^\/+/, "") || "index.html";
  try {
    const body = readFileSync(join(root, path));
    response.writeHead(200, { "content-type": types[extname(path)] ?? "application/octet-stream" });
    response.end(body);
  } catch {
    response.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const browser = await chromium.launch({
  executablePath: process.env.BRACKWEN_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-timer-throttling"],
});
let ok = false;
try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  const handle = await page.waitForFunction(() => window.__agentRenderBench, null, { timeout: 300_000 });
  const result = await handle.jsonValue();
  if (result.error) throw new Error(result.error);
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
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
  ok = worst <= COMMIT_SLACK && ratio <= TIME_BOUND;
} finally {
  await browser.close();
  server.close();
}
process.exit(ok ? 0 : 1);

// Typing into the code editor, in Debian's Chromium through playwright-core
// (from tests/e2e), on a brackwen-test-host started on a temporary workspace:
// 8 characters per second into a generated 900,000-character C file with
// grammar highlighting, against the same text in a file without a grammar.
// Bound: the p95 keystroke-to-frame time with the grammar at most 1.5x the
// one without.
// usage: node bench/web/editor.mjs [<build dir>]   (default build/test)
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";

const TARGET_LENGTH = 900_000;
const KEYS = 64;
const KEY_DELAY_MS = 125;
const BOUND = 1.5;
const here = path.dirname(new URL(import.meta.url).pathname);
const build = path.resolve(process.argv[2] ?? path.join(here, "../../build/test"));
const require = createRequire(new URL("../../tests/e2e/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const home = mkdtempSync(path.join(tmpdir(), "brackwen-bench-editor-"));
const workspace = path.join(home, "workspace");
mkdirSync(workspace);
const unit = "/* counter */\nstatic int step_NN(int value) {\n  if (value > 10) return value * 2;\n  return value + 1; // small\n}\n";
let text = "";
for (let index = 0; text.length < TARGET_LENGTH - unit.length; index += 1) text += unit.replace("NN", String(index));
const files = { grammar: path.join(workspace, "big.c"), plain: path.join(workspace, "big.txt") };
for (const file of Object.values(files)) writeFileSync(file, text);

const host = spawn(path.join(build, "bin", "brackwen-test-host"), ["--user-dir", path.join(home, "bw"), "--workspace", workspace], {
  env: { ...process.env, HOME: home, ASAN_OPTIONS: "detect_leaks=0" },
  stdio: ["ignore", "pipe", "ignore"],
});
const ready = await new Promise((resolve, reject) => {
  host.once("exit", (code) => reject(new Error(`brackwen-test-host exited with ${code}`)));
  readline.createInterface({ input: host.stdout }).once("line", resolve);
});
const [, url, token] = /^READY (\S+) (\S+)$/.exec(ready) ?? [];

const browser = await chromium.launch({
  executablePath: process.env.BRACKWEN_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-timer-throttling"],
});
const p95 = (values) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * 0.95))];
let ok = false;
try {
  const bridge = await (await fetch(new URL("__ipc/bridge.js", url))).text();
  const ws = url.replace(/^http/, "ws") + "__ipc";

  // Each run gets a browser context of its own: the typed text is kept as a
  // draft in the page's storage, and a draft left by the other run would be
  // written again with every draft save of this one.
  const measure = async (file, marked) => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 760 } });
    const page = await context.newPage();
    await page.addInitScript({ content: `(${bridge})(${JSON.stringify(token)}, "main", ${JSON.stringify(ws)});` });
    await page.addInitScript(() => localStorage.setItem("brackwen.locale", "en-US"));
    await page.goto(url);
    await page.locator(`.tree-row[data-tree-path="${file}"]`).click();
    const content = page.locator(".editor-group.active .editor-pane:not([hidden]) .cm-content");
    await content.waitFor();
    if (marked) await content.locator(".cm-ts-keyword").first().waitFor();
    await content.click();
    // Each key's time from its keydown to the frame that shows it.
    await page.evaluate(() => {
      window.__keyFrames = [];
      window.addEventListener(
        "keydown",
        () => {
          const start = performance.now();
          requestAnimationFrame(() => setTimeout(() => window.__keyFrames.push(performance.now() - start)));
        },
        true,
      );
    });
    await page.keyboard.type("x".repeat(KEYS), { delay: KEY_DELAY_MS });
    await page.waitForFunction((count) => window.__keyFrames.length >= count, KEYS);
    const samples = await page.evaluate(() => window.__keyFrames);
    await context.close();
    return p95(samples);
  };

  const plainMs = await measure(files.plain, false);
  const grammarMs = await measure(files.grammar, true);
  const ratio = grammarMs / plainMs;
  console.log(`${text.length} characters, ${KEYS} keys at ${1000 / KEY_DELAY_MS} per second`);
  console.log(`p95 keystroke to frame: with the grammar ${grammarMs.toFixed(1)} ms, without ${plainMs.toFixed(1)} ms`);
  console.log(`ratio ${ratio.toFixed(2)} (bound ${BOUND}): ${ratio <= BOUND ? "within" : "OVER"}`);
  ok = ratio <= BOUND;
} finally {
  await browser.close();
  host.kill("SIGTERM");
  await new Promise((resolve) => (host.exitCode !== null ? resolve() : host.once("exit", resolve)));
  rmSync(home, { recursive: true, force: true });
}
process.exit(ok ? 0 : 1);

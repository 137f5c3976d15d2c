// Typing into the code editor, in Debian's Chromium through playwright-core
// (from tests/e2e), on a brackwen-test-host started on a temporary workspace:
// 8 characters per second into a generated 900,000-character C file with
// grammar highlighting, against the same text in a file without a grammar.
// Bound: the p95 keystroke-to-frame time with the grammar at most 1.5x the
// one without.
// usage: node bench/web/editor.mjs [<build dir>]   (default build/test)
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startBench } from "./harness.mjs";

const TARGET_LENGTH = 900_000;
const KEYS = 64;
const KEY_DELAY_MS = 125;
const BOUND = 1.5;
const here = path.dirname(new URL(import.meta.url).pathname);
const build = path.resolve(process.argv[2] ?? path.join(here, "../../build/test"));

const home = mkdtempSync(path.join(tmpdir(), "brackwen-bench-editor-"));
const workspace = path.join(home, "workspace");
mkdirSync(workspace);
const unit = "/* counter */\nstatic int step_NN(int value) {\n  if (value > 10) return value * 2;\n  return value + 1; // small\n}\n";
let text = "";
for (let index = 0; text.length < TARGET_LENGTH - unit.length; index += 1) text += unit.replace("NN", String(index));
const files = { grammar: path.join(workspace, "big.c"), plain: path.join(workspace, "big.txt") };
for (const file of Object.values(files)) writeFileSync(file, text);

const { url, browser, joinBridge, close } = await startBench({ build, home, workspace });
const p95 = (values) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * 0.95))];
let ok = false;
try {
  // Each run gets a browser context of its own: the typed text is kept as a
  // draft in the page's storage, and a draft left by the other run would be
  // written again with every draft save of this one.
  const measure = async (file, marked) => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 760 } });
    const page = await context.newPage();
    await joinBridge(page);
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
  await close();
}
process.exit(ok ? 0 : 1);

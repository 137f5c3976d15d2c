// The PDF preview's first page against poppler's renderer, in Debian's
// Chromium through playwright-core (from tests/e2e), on a brackwen-test-host
// started on a temporary workspace holding the 300-page fixture book. One
// bound, medians of several rounds: opening the file from the tree to its
// first page drawn at scale 1.15 at most 3x `pdftoppm -f 1 -l 1 -r 83 -png`
// of the same file (83 dpi is 1.15 x 72, the same pixel size).
//
// Each round loads the app afresh with no tab open, lets it settle as it has
// by the time a user clicks a file, and then clicks the file in the tree. The
// app readies the PDF preview when it is idle after start: the preview's
// scripts, the library, and the one worker every document is opened on, which
// opens and draws a small built-in page once. It sets the performance mark
// "brackwen-pdf-prewarm" when that has ended; settling means that mark is set
// and the page is idle again. The measured span is everything after the
// click: reading the file through the bridge, the tab and its pane, opening
// the document and drawing the page. Beside the bound, the same span is shown
// for a click at once after the tree appears (nothing settled yet), as
// information.
// usage: node bench/web/pdf.mjs [<build dir>]   (default build/test)
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { median, startBench } from "./harness.mjs";

const ROUNDS = 7;
const BOUND = 3;
const here = path.dirname(new URL(import.meta.url).pathname);
const build = path.resolve(process.argv[2] ?? path.join(here, "../../build/test"));

const home = mkdtempSync(path.join(tmpdir(), "brackwen-bench-pdf-"));
const workspace = path.join(home, "workspace");
mkdirSync(workspace);
execFileSync(path.join(here, "../../tests/fixtures/pdf/make.sh"), [workspace]);
const book = path.join(workspace, "book.pdf");

/** Milliseconds from a click on `file` in the tree to its first page drawn. */
const clickToFirstPage = (page, file) =>
  page.evaluate(
    (target) =>
      new Promise((resolve) => {
        const start = performance.now();
        const observer = new MutationObserver(() => {
          if (!document.querySelector('.pdf-preview-stage[data-drawn="true"]')) return;
          observer.disconnect();
          resolve(performance.now() - start);
        });
        observer.observe(document.body, { attributes: true, subtree: true, childList: true });
        document.querySelector(`.tree-row[data-tree-path="${target}"]`).click();
      }),
    file,
  );

// The performance mark the app sets when its idle-time readying of the PDF preview has ended.
const PREWARM_MARK = "brackwen-pdf-prewarm";

const { url, browser, joinBridge, close } = await startBench({ build, home, workspace });
let ok = false;
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await joinBridge(page);
  // Every start begins with no tab open, so that the book is read on the click and not restored with the workspace.
  await page.addInitScript(() => localStorage.removeItem("brackwen.workspaceMemory"));

  /** Loads the app afresh; with `settled`, waits until its idle-time start-up work is done. */
  const start = async (settled) => {
    await page.goto(url);
    await page.locator(`.tree-row[data-tree-path="${book}"]`).waitFor();
    if (!settled) return;
    await page.waitForFunction((mark) => performance.getEntriesByName(mark).length > 0, PREWARM_MARK, { timeout: 60_000 });
    await page.evaluate(() => new Promise((resolve) => requestIdleCallback(() => resolve(), { timeout: 2000 })));
  };

  const preview = [];
  const unsettled = [];
  const poppler = [];
  const out = path.join(home, "page");
  for (let round = 0; round < ROUNDS; round += 1) {
    await start(false);
    unsettled.push(await clickToFirstPage(page, book));
    await start(true);
    preview.push(await clickToFirstPage(page, book));
    const began = process.hrtime.bigint();
    execFileSync("pdftoppm", ["-f", "1", "-l", "1", "-r", "83", "-png", book, out]);
    poppler.push(Number(process.hrtime.bigint() - began) / 1e6);
  }
  const previewMs = median(preview);
  const popplerMs = median(poppler);
  const ratio = previewMs / popplerMs;
  console.log(`first page at 1.15: preview ${previewMs.toFixed(1)} ms, pdftoppm -r 83 ${popplerMs.toFixed(1)} ms (medians of ${ROUNDS})`);
  console.log(`clicked at once after the tree appeared (not bound): ${median(unsettled).toFixed(1)} ms`);
  console.log(`ratio ${ratio.toFixed(2)} (bound ${BOUND}): ${ratio <= BOUND ? "within" : "OVER"}`);
  ok = ratio <= BOUND;
} finally {
  await close();
}
process.exit(ok ? 0 : 1);

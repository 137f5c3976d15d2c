// The PDF preview's first page against poppler's renderer, in Debian's
// Chromium through playwright-core (from tests/e2e), on a brackwen-test-host
// started on a temporary workspace holding the 300-page fixture book. One
// bound, medians of several rounds: opening the file from the tree to its
// first page drawn at scale 1.15 at most 3x `pdftoppm -f 1 -l 1 -r 83 -png`
// of the same file (83 dpi is 1.15 x 72, the same pixel size).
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

const { url, browser, joinBridge, close } = await startBench({ build, home, workspace });
let ok = false;
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await joinBridge(page);

  const preview = [];
  const poppler = [];
  const out = path.join(home, "page");
  for (let round = 0; round < ROUNDS; round += 1) {
    await page.goto(url);
    const row = page.locator(`.tree-row[data-tree-path="${book}"]`);
    await row.waitFor();
    // From the click on the file to the first page drawn (the library loaded, the document opened).
    preview.push(
      await page.evaluate(
        (file) =>
          new Promise((resolve) => {
            const start = performance.now();
            const observer = new MutationObserver(() => {
              if (!document.querySelector('.pdf-preview-stage[data-drawn="true"]')) return;
              observer.disconnect();
              resolve(performance.now() - start);
            });
            observer.observe(document.body, { attributes: true, subtree: true, childList: true });
            document.querySelector(`.tree-row[data-tree-path="${file}"]`).click();
          }),
        book,
      ),
    );
    const start = process.hrtime.bigint();
    execFileSync("pdftoppm", ["-f", "1", "-l", "1", "-r", "83", "-png", book, out]);
    poppler.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  const previewMs = median(preview);
  const popplerMs = median(poppler);
  const ratio = previewMs / popplerMs;
  console.log(`first page at 1.15: preview ${previewMs.toFixed(1)} ms, pdftoppm -r 83 ${popplerMs.toFixed(1)} ms (medians of ${ROUNDS})`);
  console.log(`ratio ${ratio.toFixed(2)} (bound ${BOUND}): ${ratio <= BOUND ? "within" : "OVER"}`);
  ok = ratio <= BOUND;
} finally {
  await close();
}
process.exit(ok ? 0 : 1);

// The spreadsheet preview's first grid paint against the engine's own open of
// the same bytes, in Debian's Chromium through playwright-core (from
// tests/e2e), on a brackwen-test-host started on a temporary workspace holding
// a 100,000-cell sheet (5,000 rows x 20 columns, written by make-xlsx.py).
// One bound, medians of several rounds: from the click on the file in the tree
// (the engine already loaded by a small workbook's preview in the same page) to the
// grid's first cells in the document, at most 1.5x the engine's
// `OpenReader(bytes)` plus its first cell read of the sheet (the engine
// parses a sheet on the first read of any of its cells, so that is the point
// from which it can answer for a cell), timed in another page warmed the same
// way, so that neither side finds the other's grown engine memory.
// usage: node bench/web/previews-xlsx.mjs [<build dir>]   (default build/test)
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { median, startBench } from "./harness.mjs";

const ROUNDS = 5;
const BOUND = 1.5;
const here = path.dirname(new URL(import.meta.url).pathname);
const build = path.resolve(process.argv[2] ?? path.join(here, "../../build/test"));

const home = mkdtempSync(path.join(tmpdir(), "brackwen-bench-xlsx-"));
const workspace = path.join(home, "workspace");
const made = path.join(home, "made");
mkdirSync(workspace);
execFileSync("/usr/bin/python3", [path.join(here, "../../tests/fixtures/office/make-xlsx.py"), made, "--bench"]);
const sheet = path.join(workspace, "bench-100k.xlsx");
const warm = path.join(workspace, "table.xlsx");
copyFileSync(path.join(made, "bench-100k.xlsx"), sheet);
copyFileSync(path.join(made, "table.xlsx"), warm);
const base64 = readFileSync(sheet).toString("base64");

const { url, browser, joinBridge, close } = await startBench({ build, home, workspace });
let ok = false;
try {
  const preview = [];
  const engine = [];
  // A fresh page (and context, so that no tab of an earlier one comes back)
  // whose engine the preview of a small workbook has loaded.
  const warmPage = async () => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await joinBridge(page);
    await page.goto(url);
    const warmRow = page.locator(`.tree-row[data-tree-path="${warm}"]`);
    await warmRow.waitFor();
    await warmRow.click();
    await page.locator('.xlsx-grid [data-cell="A1"]').waitFor({ timeout: 120_000 });
    return page;
  };
  for (let round = 0; round < ROUNDS; round += 1) {
    let page = await warmPage();
    preview.push(
      await page.evaluate(
        (file) =>
          new Promise((resolve) => {
            const start = performance.now();
            // The warm-up tab stays in the document beside the new one.
            const done = () => [...document.querySelectorAll('.xlsx-grid [data-cell="A1"]')].some((cell) => cell.textContent === "r1c1");
            const observer = new MutationObserver(() => {
              if (!done()) return;
              observer.disconnect();
              resolve(performance.now() - start);
            });
            observer.observe(document.body, { subtree: true, childList: true, characterData: true });
            document.querySelector(`.tree-row[data-tree-path="${file}"]`).click();
          }),
        sheet,
      ),
    );
    await page.close();
    // The engine's own open of the same bytes, in a page warmed the same way.
    page = await warmPage();
    engine.push(
      await page.evaluate((text) => {
        const binary = atob(text);
        const bytes = new Uint8Array(binary.length);
        for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
        const start = performance.now();
        const file = globalThis.excelize.OpenReader(bytes);
        if (file.error) throw new Error(file.error);
        const first = file.GetCellValue("Cells", "A1");
        if (first.value !== "r1c1") throw new Error(`A1 read ${first.value}`);
        return performance.now() - start;
      }, base64),
    );
    await page.close();
  }
  const previewMs = median(preview);
  const engineMs = median(engine);
  const ratio = previewMs / engineMs;
  console.log(
    `100,000-cell sheet: first grid paint ${previewMs.toFixed(1)} ms, engine open + first read ${engineMs.toFixed(1)} ms (medians of ${ROUNDS})`,
  );
  console.log(`ratio ${ratio.toFixed(2)} (bound ${BOUND}): ${ratio <= BOUND ? "within" : "OVER"}`);
  ok = ratio <= BOUND;
} finally {
  await close();
}
process.exit(ok ? 0 : 1);

// The Word preview against the DOCX renderer alone, in Debian's Chromium
// through playwright-core (from tests/e2e), on a brackwen-test-host started
// on a temporary workspace holding a 100-page DOCX. One bound, medians of
// several rounds: the preview's time from the file's bytes to the shown,
// sanitised document (rendered into an inert document, sanitised, imported,
// pictures decoded; the "brackwen-docx-render" measure of the page) at most
// 1.3x the renderer's own renderAsync of the same bytes into a detached
// element of a plain page. The spreadsheet half (previews-xlsx.mjs: the first
// grid paint against the engine's open) runs after it in the same run.
// usage: node bench/web/previews.mjs [<build dir>]   (default build/test)
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { median, startBench } from "./harness.mjs";

const ROUNDS = 7;
const BOUND = 1.3;
const PAGES = 100;
const here = path.dirname(new URL(import.meta.url).pathname);
const build = path.resolve(process.argv[2] ?? path.join(here, "../../build/test"));
const modules = path.join(here, "../../web/node_modules");

const home = mkdtempSync(path.join(tmpdir(), "brackwen-bench-previews-"));
const workspace = path.join(home, "workspace");
mkdirSync(workspace);
const report = path.join(workspace, "long.docx");
execFileSync("/usr/bin/python3", [path.join(here, "../../tests/fixtures/office/make_office.py"), "bench-docx", report, String(PAGES)]);

const { url, browser, joinBridge, close } = await startBench({ build, home, workspace });
let ok = false;
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await joinBridge(page);
  // The renderer alone, loaded from its own files into a blank page.
  const plain = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await plain.setContent("<!doctype html><html><body></body></html>");
  await plain.addScriptTag({ path: path.join(modules, "jszip/dist/jszip.min.js") });
  await plain.addScriptTag({ path: path.join(modules, "docx-preview/dist/docx-preview.min.js") });
  const bytes = readFileSync(report).toString("base64");

  const preview = [];
  const direct = [];
  // Both run in one page each, round after round; one round of each first,
  // untimed, so that both start with their code loaded and compiled.
  await page.goto(url);
  const row = page.locator(`.tree-row[data-tree-path="${report}"]`);
  await row.waitFor();
  for (let round = -1; round < ROUNDS; round += 1) {
    await page.evaluate(() => performance.clearMeasures("brackwen-docx-render"));
    await row.click();
    await page.locator('.docx-preview[data-status="ready"]').waitFor({ timeout: 120_000 });
    const sections = await page.locator(".docx-preview-document section.brackwen-docx").count();
    if (sections < PAGES) throw new Error(`the preview drew ${sections} pages`);
    const measured = await page.evaluate(() => performance.getEntriesByName("brackwen-docx-render").at(-1)?.duration ?? Number.NaN);
    // Closing the tab unmounts the preview; the next click opens it afresh.
    await page.locator(".editor-tab", { hasText: "long.docx" }).locator(".editor-tab-close").click();
    await page.locator(".docx-preview").waitFor({ state: "detached" });
    const own = await plain.evaluate(async (data) => {
      const binary = atob(data);
      const buffer = new Uint8Array(binary.length);
      for (let index = 0; index < binary.length; index += 1) buffer[index] = binary.charCodeAt(index);
      const body = document.createElement("div");
      const styles = document.createElement("div");
      const start = performance.now();
      await window.docx.renderAsync(buffer.buffer, body, styles, {
        className: "docx",
        inWrapper: true,
        breakPages: true,
        ignoreLastRenderedPageBreak: false,
        renderHeaders: true,
        renderFooters: true,
        renderFootnotes: true,
        renderEndnotes: true,
        useBase64URL: true,
        renderComments: false,
        renderChanges: false,
        renderAltChunks: false,
      });
      return performance.now() - start;
    }, bytes);
    if (round < 0) continue;
    preview.push(measured);
    direct.push(own);
  }
  const previewMs = median(preview);
  const directMs = median(direct);
  const ratio = previewMs / directMs;
  console.log(`${PAGES}-page DOCX: preview ${previewMs.toFixed(1)} ms from bytes to the shown document, renderAsync ${directMs.toFixed(1)} ms (medians of ${ROUNDS})`);
  console.log(`ratio ${ratio.toFixed(2)} (bound ${BOUND}): ${ratio <= BOUND ? "within" : "OVER"}`);
  ok = ratio <= BOUND;
} finally {
  await close();
}
const spreadsheet = spawnSync(process.execPath, [path.join(here, "previews-xlsx.mjs"), build], { stdio: "inherit" });
process.exit(ok && spreadsheet.status === 0 ? 0 : 1);

// The explorer against the real file commands, in Debian's Chromium through
// playwright-core (from tests/e2e), on a brackwen-test-host started on a
// temporary workspace. Two bounds, medians of several rounds:
// - first render of a 20,000-entry folder in the tree (from the listing's
//   reply to the painted rows) at most 0.5x a plain list of the same rows;
// - a workspace search in the interface (submit to the committed "Found ...
//   matches" with its result rows) at most 1.2x the bare `search_text` round
//   trip on the same tree, one that each search reads whole.
// usage: node bench/web/explorer.mjs [<build dir>]   (default build/test)
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { median, startBench } from "./harness.mjs";

const ENTRIES = 20_000;
const ROUNDS = 5;
const RENDER_BOUND = 0.5;
const SEARCH_BOUND = 1.2;
const here = path.dirname(new URL(import.meta.url).pathname);
const build = path.resolve(process.argv[2] ?? path.join(here, "../../build/test"));

const home = mkdtempSync(path.join(tmpdir(), "brackwen-bench-explorer-"));
const workspace = path.join(home, "workspace");
const big = path.join(workspace, "big");
mkdirSync(big, { recursive: true });
for (let index = 0; index < ENTRIES; index += 1) writeFileSync(path.join(big, `f${String(index).padStart(5, "0")}.txt`), "");
// The search tree: 3,000 text files of 300 lines; every twentieth file holds
// one hit, so each search reads the whole tree (150 hits, under the limit).
const corpus = path.join(workspace, "src");
mkdirSync(corpus);
const filler = Array.from({ length: 300 }, (_, index) => `line ${index} of filler text for the search`);
const hit = filler.map((text, index) => (index === 150 ? `line ${index} benchneedle` : text));
for (let index = 0; index < 3000; index += 1) {
  writeFileSync(path.join(corpus, `s${index}.txt`), (index % 20 === 0 ? hit : filler).join("\n"));
}

const { url, browser, joinBridge, close } = await startBench({ build, home, workspace });
let ok = false;
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 760 } });
  await joinBridge(page);

  const tree = [];
  const plain = [];
  const roundTrips = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    await page.goto(url);
    const bigRow = page.locator(`.tree-row[data-tree-path="${big}"]`);
    await bigRow.waitFor();
    // The bare listing, as the baseline to take off the tree's time.
    roundTrips.push(
      await page.evaluate(async (folder) => {
        const start = performance.now();
        await window.__BRACKWEN__.invoke("list_dir", { path: folder });
        return performance.now() - start;
      }, big),
    );
    // The tree: click to painted rows, less the listing's round trip.
    const clickToPaint = await page.evaluate(
      (folder) =>
        new Promise((resolve) => {
          const row = document.querySelector(`.tree-row[data-tree-path="${folder}"]`);
          const first = `${folder}/f00000.txt`;
          const start = performance.now();
          const observer = new MutationObserver(() => {
            if (!document.querySelector(`.tree-row[data-tree-path="${first}"]`)) return;
            observer.disconnect();
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
          });
          observer.observe(document.querySelector(".file-tree-list"), { childList: true, subtree: true });
          row.click();
        }),
      big,
    );
    tree.push(Math.max(0, clickToPaint - roundTrips[roundTrips.length - 1]));
    // A plain list of the same rows (icon, name), from the reply to the painted list.
    plain.push(
      await page.evaluate(async (folder) => {
        const entries = await window.__BRACKWEN__.invoke("list_dir", { path: folder });
        const start = performance.now();
        const list = document.createElement("div");
        list.style.cssText = "position:fixed;left:0;top:0;width:300px;height:600px;overflow:auto;z-index:99";
        for (const entry of entries) {
          const row = document.createElement("div");
          row.style.height = "26px";
          row.className = "tree-row";
          const icon = document.createElement("span");
          icon.className = "tree-icon";
          const name = document.createElement("span");
          name.textContent = entry.name;
          row.append(icon, name);
          list.append(row);
        }
        document.body.append(list);
        void list.offsetHeight;
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
        const elapsed = performance.now() - start;
        list.remove();
        return elapsed;
      }, big),
    );
  }

  // The search runs on a fresh page, the big folder collapsed as after a start.
  await page.goto(url);
  const field = page.getByRole("searchbox", { name: "Search workspace" });
  await field.waitFor();
  const searchUi = [];
  const searchBare = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    searchBare.push(
      await page.evaluate(async (root) => {
        const start = performance.now();
        await window.__BRACKWEN__.invoke("search_text", { root, query: "benchneedle", caseSensitive: false, maxResults: 200 });
        return performance.now() - start;
      }, workspace),
    );
    await field.fill(`benchneedle`);
    searchUi.push(
      await page.evaluate(
        () =>
          new Promise((resolve) => {
            const status = document.querySelector(".status-message");
            const form = document.querySelector(".file-tree-search");
            const start = performance.now();
            // Done when the count shows: the results list is committed with it.
            const observer = new MutationObserver(() => {
              if (!/^Found \d+ matches$/.test(status.textContent ?? "")) return;
              observer.disconnect();
              resolve(performance.now() - start);
            });
            observer.observe(status, { childList: true, characterData: true, subtree: true });
            form.requestSubmit();
          }),
      ),
    );
    await field.fill("");
  }

  const treeMs = median(tree);
  const plainMs = median(plain);
  const renderRatio = treeMs / plainMs;
  const uiMs = median(searchUi);
  const bareMs = median(searchBare);
  const searchRatio = uiMs / bareMs;
  console.log(`list_dir of ${ENTRIES} entries: ${median(roundTrips).toFixed(1)} ms round trip (median)`);
  console.log(`first render: tree ${treeMs.toFixed(1)} ms, plain list ${plainMs.toFixed(1)} ms (medians of ${ROUNDS})`);
  console.log(`render ratio ${renderRatio.toFixed(2)} (bound ${RENDER_BOUND}): ${renderRatio <= RENDER_BOUND ? "within" : "OVER"}`);
  console.log(`search: interface ${uiMs.toFixed(1)} ms, bare search_text ${bareMs.toFixed(1)} ms (medians of ${ROUNDS})`);
  console.log(`search ratio ${searchRatio.toFixed(2)} (bound ${SEARCH_BOUND}): ${searchRatio <= SEARCH_BOUND ? "within" : "OVER"}`);
  ok = renderRatio <= RENDER_BOUND && searchRatio <= SEARCH_BOUND;
} finally {
  await close();
}
process.exit(ok ? 0 : 1);

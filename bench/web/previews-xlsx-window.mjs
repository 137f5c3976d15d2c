// The spreadsheet engine in the real desktop window (GTK + WebKitGTK, app
// scheme, page policy), through the `xlsx-window` mode of brackwen-shell-smoke
// on a virtual display (tests/app/run-gui.sh). Each run is a new program and so
// a new web process; every run first opens a LibreOffice-saved workbook in the
// XLSX preview (which loads the engine) and compares its texts with
// LibreOffice's CSV export, then times one side on the 3.1 MB, 450,000-cell
// workbook of make-xlsx.py --bench:
//   preview  the click in the tree to the open tab (the backend has read the
//            file) and to the grid's first cells (and the frame after);
//   engine   the engine's own open of the same bytes: fetch from the app's
//            origin, OpenReader, first cell read (the sheet parse).
// The two sides alternate (preview first in even rounds, engine first in odd
// ones) so that both meet the same machine load; medians are printed with the
// web processes' peak memory and the load average. No bound is checked: the
// figures go into docs/spikes/xlsx-engine.md.
// With --second-engine DIR (an unpacked package of the other candidate, e.g.
// `npm pack @ironcalc/wasm@0.8.4` in a scratch folder), one more run loads it
// in the window from the app's origin and asks it to open the workbook.
// usage: node bench/web/previews-xlsx-window.mjs [<build dir>] [--rounds N] [--second-engine DIR]
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { gunzipSync } from "node:zlib";
import { median } from "./harness.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.join(here, "../..");
const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  if (at < 0) return null;
  const [, value] = args.splice(at, 2);
  return value;
};
const rounds = Number(option("--rounds") ?? 3);
const secondEngine = option("--second-engine");
const build = path.resolve(args[0] ?? path.join(root, "build/test"));
const smoke = path.join(build, "bin/tests/brackwen-shell-smoke");

const home = mkdtempSync(path.join(tmpdir(), "brackwen-bench-xlsx-window-"));
const workspace = path.join(home, "workspace");
execFileSync("bash", [path.join(root, "tests/web/xlsx_fixtures.sh"), workspace, "--bench"], { stdio: "inherit" });

let runs = 0;
const runWindow = (side, extra = []) => {
  runs += 1;
  const report = path.join(home, `report-${runs}.json`);
  const profile = path.join(home, `profile-${runs}`);
  mkdirSync(profile);
  const env = {
    ...process.env,
    HOME: profile,
    XDG_DATA_HOME: path.join(profile, "data"),
    XDG_CACHE_HOME: path.join(profile, "cache"),
    XDG_CONFIG_HOME: path.join(profile, "config"),
    BRACKWEN_HOME: path.join(profile, "bw"),
    ASAN_OPTIONS: "detect_leaks=0",
  };
  const result = spawnSync(
    "bash",
    [path.join(root, "tests/app/run-gui.sh"), "timeout", "900", smoke, "xlsx-window", workspace, report, side, ...extra],
    { env, encoding: "utf8", maxBuffer: 64 * 1024 * 1024 },
  );
  const failed = (result.stdout ?? "").split("\n").filter((line) => line.startsWith("FAIL"));
  if (result.status !== 0) console.error(`run ${runs} (${side}) exited ${result.status}:\n${failed.join("\n")}\n${(result.stderr ?? "").slice(-2000)}`);
  let parsed = null;
  try {
    parsed = JSON.parse(readFileSync(report, "utf8"));
  } catch {
    // no report: the failure is printed above
  }
  return { ok: result.status === 0, report: parsed };
};

const preview = [];
const engine = [];
const loads = [];
for (let round = 0; round < rounds; round += 1) {
  const order = round % 2 === 0 ? ["preview", "engine"] : ["engine", "preview"];
  for (const side of order) {
    const { ok, report } = runWindow(side);
    if (!ok || !report?.run || report.run.error) {
      console.error(`round ${round + 1} ${side}: no figure`);
      continue;
    }
    loads.push(...[report.loadAverageStart?.[0], report.loadAverageEnd?.[0]].filter((v) => typeof v === "number"));
    (side === "preview" ? preview : engine).push(report);
    const m = report.memory;
    const figure =
      side === "preview"
        ? `tab open ${report.run.previewMountedMs?.toFixed(0)} ms, first cells ${report.run.firstCellsMs.toFixed(0)} ms, next frame ${report.run.nextFrameMs.toFixed(0)} ms`
        : `fetch ${report.run.fetchMs.toFixed(0)} ms, OpenReader ${report.run.openReaderMs.toFixed(0)} ms, first read ${report.run.firstReadMs.toFixed(0)} ms`;
    console.log(
      `round ${round + 1} ${side}: ${figure}; web process RSS before ${(m.before.rssKb / 1024).toFixed(0)} MB,` +
        ` peak ${(m.peakHwmKb / 1024).toFixed(0)} MB (VmHWM, reset ${m.peakReset}), sampled ${(m.peakSampledRssKb / 1024).toFixed(0)} MB,` +
        ` PSS before/after ${(m.before.pssKb / 1024).toFixed(0)}/${(m.after.pssKb / 1024).toFixed(0)} MB; load ${report.loadAverageStart?.[0]}`,
    );
  }
}

const mb = (kb) => `${(kb / 1024).toFixed(0)} MB`;
const summary = (list, pick) => median(list.map(pick));
const printSide = (name, list, figures) => {
  if (list.length === 0) return console.log(`${name}: no successful run`);
  const parts = figures.map(([label, pick]) => `${label} ${summary(list, pick).toFixed(0)} ms`);
  console.log(
    `${name} (median of ${list.length}): ${parts.join(", ")}; web process peak ${mb(summary(list, (r) => r.memory.peakHwmKb))}` +
      ` (growth ${mb(summary(list, (r) => r.memory.peakHwmKb - r.memory.before.rssKb))} over ${mb(summary(list, (r) => r.memory.before.rssKb))} before),` +
      ` PSS after ${mb(summary(list, (r) => r.memory.after.pssKb))}`,
  );
};
console.log("");
printSide("preview: click to first grid cells", preview, [
  ["tab open", (r) => r.run.previewMountedMs ?? NaN],
  ["first cells", (r) => r.run.firstCellsMs],
  ["next frame", (r) => r.run.nextFrameMs],
]);
printSide("engine alone", engine, [
  ["fetch", (r) => r.run.fetchMs],
  ["OpenReader", (r) => r.run.openReaderMs],
  ["first read", (r) => r.run.firstReadMs],
  ["OpenReader + first read", (r) => r.run.openAndReadMs],
]);
const firsts = [...preview, ...engine].map((r) => r.firstPreviewMs).filter((v) => typeof v === "number");
if (firsts.length) console.log(`first preview of a page, engine load included (formats.xlsx): median ${median(firsts)} ms of ${firsts.length}`);
const any = preview[0] ?? engine[0];
if (any) {
  const module = any.engineModule;
  let inflated = "";
  try {
    inflated = `, ${gunzipSync(readFileSync(path.join(build, "web", module.path))).length} bytes inflated`;
  } catch {
    // the built assets are not beside the sources
  }
  console.log(`engine module: ${module?.path} ${module?.bytes} bytes${inflated}`);
  const t = any.texts;
  console.log(
    `displayed texts: ${t.cells} cells; grid differs in ${t.grid.length} ${JSON.stringify(t.grid)}; engine reads differ in ${t.engine.length} ${JSON.stringify(t.engine)}`,
  );
}
const all = [...preview, ...engine];
const foreign = all.flatMap((r) => [...(r.foreignLoads ?? []), ...(r.pageState?.foreign ?? [])]);
const violations = all.flatMap((r) => r.pageState?.violations ?? []);
console.log(`requests off the app's origin: ${foreign.length}; policy violations: ${violations.length}`);
if (loads.length) console.log(`load average (1 min) during the runs: ${Math.min(...loads)}..${Math.max(...loads)}, median ${median(loads)}`);

let secondOk = true;
if (secondEngine) {
  const { ok, report } = runWindow("texts", [path.resolve(secondEngine)]);
  secondOk = ok;
  console.log(`second engine: ${JSON.stringify(report?.secondEngine ?? null)}`);
}
rmSync(home, { recursive: true, force: true });
console.log(`load average now: ${loadavg().map((v) => v.toFixed(1)).join(" ")}`);
process.exit(preview.length && engine.length && secondOk ? 0 : 1);

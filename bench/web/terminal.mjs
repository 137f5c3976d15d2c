// Terminal output throughput, in Debian's Chromium through playwright-core
// (from tests/e2e), on a brackwen-test-host started on a temporary workspace:
// `seq 1 200000` in the bottom panel's real shell (bash, through the pseudo
// terminal, the reader thread, the bridge and the emulator) until "200000"
// shows in the rows, against writing the same bytes into a bare emulator of
// the same size and options in the same page. Bound: the shell's median time
// at most 1.5x the bare emulator's.
// usage: node bench/web/terminal.mjs [<build dir>]   (default build/bench-host)
// Users run an optimised program, so the host measured is a Release build
// with the test hooks and without the sanitizers:
//   cmake -S . -B build/bench-host -G Ninja -DCMAKE_BUILD_TYPE=Release \
//     -DBRACKWEN_TEST_HOOKS=ON -DBRACKWEN_SANITIZE=OFF
//   cmake --build build/bench-host --target brackwen-test-host
import { mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { median, startBench } from "./harness.mjs";

const LAST = 200_000;
const RUNS = 5;
const BOUND = 1.5;
const here = path.dirname(new URL(import.meta.url).pathname);
const build = path.resolve(process.argv[2] ?? path.join(here, "../../build/bench-host"));
const xtermSource = readFileSync(path.join(here, "../../web/node_modules/@xterm/xterm/lib/xterm.js"), "utf8");

// What the shell's pseudo terminal delivers: each number and a CR LF.
let bytes = 0;
for (let n = 1; n <= LAST; n += 1) bytes += String(n).length + 2;

const home = mkdtempSync(path.join(tmpdir(), "brackwen-bench-terminal-"));
const workspace = path.join(home, "workspace");
mkdirSync(workspace);
process.env.SHELL = "/bin/bash";
const { url, browser, joinBridge, close } = await startBench({ build, home, workspace });
let ok = false;
try {
  // The bare emulator is added as a script of the test's own, past the page's policy.
  const context = await browser.newContext({ viewport: { width: 1280, height: 760 }, bypassCSP: true });
  const page = await context.newPage();
  await joinBridge(page);
  await page.goto(url);
  await page.locator(".file-tree-list .tree-root-row").waitFor();
  await page.getByRole("button", { name: "Terminal", exact: true }).click();
  await page.getByRole("menuitem", { name: "New Terminal" }).click();
  const shown = page.locator(".terminal-session:not([hidden])");
  const rowsText = () => shown.locator(".xterm-rows").innerText();
  const waitFor = async (test, what) => {
    for (let tries = 0; tries < 600; tries += 1) {
      const text = await rowsText();
      if (test(text)) return text;
      await page.waitForTimeout(100);
    }
    throw new Error(`the shell did not show ${what}: ${await rowsText()}`);
  };
  const prompt = (text) => /[#$]$/.test(text.trimEnd().split("\n").at(-1) ?? "");
  const type = async (line) => {
    await shown.locator(".xterm-helper-textarea").focus();
    await page.keyboard.type(line);
  };
  await waitFor(prompt, "a prompt");

  // The emulator's size, as the shell sees it.
  await type("stty size");
  await page.keyboard.press("Enter");
  const size = await waitFor((text) => /^\d+ \d+$/m.test(text) && prompt(text), "its size");
  const [rows, cols] = /^(\d+) (\d+)$/m.exec(size).slice(1).map(Number);

  // Watches the rows from a key press (or the first write) until one of them reads exactly the last number.
  await page.evaluate((last) => {
    window.__watchRows = (root, startAt) =>
      new Promise((resolve) => {
        const check = () => {
          const lines = [...root.querySelectorAll(".xterm-rows > div")].map((row) => row.textContent.trim());
          if (lines.includes(String(last))) resolve(performance.now() - startAt());
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      });
  }, LAST);

  const shellRun = async () => {
    await page.locator(".terminal-action", { hasText: "Clear" }).first().click();
    await waitFor((text) => !text.includes(String(LAST)), "a cleared screen");
    await type(`seq 1 ${LAST}`);
    // The key listener is in place before the key is sent: a press that
    // overtook it would leave the start at the page's own start.
    await page.evaluate(() => {
      window.__pressed = 0;
      const listener = (event) => {
        if (event.key !== "Enter") return;
        window.__pressed = performance.now();
        window.removeEventListener("keydown", listener, { capture: true });
      };
      window.addEventListener("keydown", listener, { capture: true });
    });
    const timing = page.evaluate(() => window.__watchRows(document.querySelector(".terminal-session:not([hidden])"), () => window.__pressed));
    await page.keyboard.press("Enter");
    const ms = await timing;
    await waitFor(prompt, "the prompt after seq");
    return ms;
  };

  await page.addScriptTag({ content: xtermSource });
  const bareRun = () =>
    page.evaluate(
      async ({ last, rows, cols }) => {
        const reference = document.querySelector(".terminal-session:not([hidden])").getBoundingClientRect();
        const host = document.createElement("div");
        Object.assign(host.style, {
          position: "fixed",
          left: `${reference.left}px`,
          top: `${reference.top}px`,
          width: `${reference.width}px`,
          height: `${reference.height}px`,
          zIndex: "1000",
          background: "#000",
        });
        document.body.append(host);
        const family = getComputedStyle(document.documentElement).getPropertyValue("--editor-font").trim() || "monospace";
        const terminal = new window.Terminal({ allowProposedApi: false, convertEol: true, cursorBlink: true, fontSize: 13, fontFamily: family, scrollback: 5000, rows, cols });
        terminal.open(host);
        let text = "";
        const chunks = [];
        for (let n = 1; n <= last; n += 1) {
          text += `${n}\r\n`;
          if (text.length >= 4096) {
            chunks.push(text);
            text = "";
          }
        }
        if (text) chunks.push(text);
        const start = performance.now();
        const shown = window.__watchRows(host, () => start);
        for (const chunk of chunks) terminal.write(chunk);
        const ms = await shown;
        terminal.dispose();
        host.remove();
        return ms;
      },
      { last: LAST, rows, cols },
    );

  // Alternating runs, so that a slow spell of the machine touches both sides.
  const shellTimes = [];
  const bareTimes = [];
  for (let run = 0; run < RUNS; run += 1) {
    shellTimes.push(await shellRun());
    bareTimes.push(await bareRun());
  }
  const shellMs = median(shellTimes);
  const bareMs = median(bareTimes);
  const ratio = shellMs / bareMs;
  const rate = (ms) => `${(bytes / 1e6 / (ms / 1000)).toFixed(2)} MB/s`;
  console.log(`seq 1 ${LAST}: ${bytes} bytes into a ${cols}x${rows} emulator, median of ${RUNS} runs`);
  console.log(`real shell ${shellMs.toFixed(0)} ms (${rate(shellMs)}); bare emulator ${bareMs.toFixed(0)} ms (${rate(bareMs)})`);
  console.log(`runs: shell ${shellTimes.map((ms) => ms.toFixed(0)).join(", ")} ms; bare ${bareTimes.map((ms) => ms.toFixed(0)).join(", ")} ms`);
  console.log(`ratio ${ratio.toFixed(2)} (bound ${BOUND}): ${ratio <= BOUND ? "within" : "OVER"}`);
  ok = ratio <= BOUND;
  await context.close();
} finally {
  await close();
}
process.exit(ok ? 0 : 1);

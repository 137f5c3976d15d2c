// What the interface benches share: a brackwen-test-host started on a
// temporary workspace, Debian's Chromium through playwright-core (from
// tests/e2e), and pages joined to the host's bridge in English.
import { spawn } from "node:child_process";
import { rmSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import readline from "node:readline";

const require = createRequire(new URL("../../tests/e2e/package.json", import.meta.url));
const { chromium } = require("playwright-core");

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Starts the host on `workspace` with its user directory and HOME inside
// `home`, then the browser. `close` ends both and removes `home`.
export async function startBench({ build, home, workspace }) {
  const host = spawn(path.join(build, "bin", "brackwen-test-host"), ["--user-dir", path.join(home, "bw"), "--workspace", workspace], {
    env: { ...process.env, HOME: home, ASAN_OPTIONS: "detect_leaks=0" },
    stdio: ["ignore", "pipe", "ignore"],
  });
  const stopHost = async () => {
    if (host.exitCode === null && host.signalCode === null) {
      host.kill("SIGTERM");
      await new Promise((resolve) => host.once("exit", resolve));
    }
  };
  let url;
  let token;
  let browser;
  let bridge;
  try {
    const ready = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("brackwen-test-host did not start")), 20_000);
      host.once("exit", (code) => reject(new Error(`brackwen-test-host exited with ${code}`)));
      readline.createInterface({ input: host.stdout }).once("line", (line) => {
        clearTimeout(timer);
        resolve(line);
      });
    });
    [, url, token] = /^READY (\S+) (\S+)$/.exec(ready) ?? [];
    browser = await chromium.launch({
      executablePath: process.env.BRACKWEN_CHROMIUM ?? "/usr/bin/chromium",
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-timer-throttling"],
    });
    bridge = await (await fetch(new URL("__ipc/bridge.js", url))).text();
  } catch (error) {
    await browser?.close();
    await stopHost();
    rmSync(home, { recursive: true, force: true });
    throw error;
  }
  const ws = url.replace(/^http/, "ws") + "__ipc";
  return {
    url,
    browser,
    // Joins a page to the host's bridge before its first script runs.
    async joinBridge(page) {
      await page.addInitScript({ content: `(${bridge})(${JSON.stringify(token)}, "main", ${JSON.stringify(ws)});` });
      await page.addInitScript(() => localStorage.setItem("brackwen.locale", "en-US"));
    },
    async close() {
      await browser.close();
      await stopHost();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

import { execFileSync, type ChildProcess, spawn } from "node:child_process";
import {
  copyFileSync,
  existsSync,
  linkSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  symlinkSync,
  writeFileSync,
  closeSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { randomBytes } from "node:crypto";
import type { BrowserContext, Page } from "@playwright/test";

import { expect, installBridge, test } from "./fixtures";
import { addressOpener, buildDir, firstLine, hostEnvironment, startTestHost, type StartedHost, stopProcess } from "./test-host";

// The update flow and About through the real updater rows of a private test
// host: the host runs from a copy laid out as an installed 0.6.2, its feed is
// the scripted HTTP server's program, and the packages are made by the
// packaging script with a key pair generated here.

const repo = path.resolve(import.meta.dirname, "../..");
const WEBSITE = "brackwen-e2e-site://downloads.example/";

// Made once: two key pairs and the 0.6.3 package signed by each.
let keys: string;
const packageDir = (signer: "good" | "other") => path.join(keys, `package-${signer}`);

test.beforeAll(() => {
  keys = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-update-keys-"));
  const tree = path.join(keys, "tree");
  mkdirSync(path.join(tree, "bin"), { recursive: true });
  writeFileSync(path.join(tree, "bin", "brackwen"), "#!/bin/sh\necho brackwen 0.6.3\n", { mode: 0o755 });
  // Incompressible bytes, so the download comes in several pieces.
  writeFileSync(path.join(tree, "payload.bin"), randomBytes(384 * 1024));
  for (const signer of ["good", "other"] as const) {
    execFileSync("minisign", ["-G", "-W", "-p", path.join(keys, `${signer}.pub`), "-s", path.join(keys, `${signer}.key`)], {
      stdio: "ignore",
    });
    execFileSync(
      path.join(repo, "scripts", "package-update.sh"),
      ["0.6.3", path.join(keys, `${signer}.key`), tree, packageDir(signer), "http://127.0.0.1:1/pkg"],
      { env: { ...process.env, SOURCE_DATE_EPOCH: "1700000000" }, stdio: "ignore" },
    );
  }
});

test.afterAll(() => rmSync(keys, { recursive: true, force: true }));

type Feed = { version: string; signer: "good" | "other"; notes: string };

type Setup = {
  host: StartedHost;
  root: string;
  log: string;
  opened: string;
};

// One test's processes and folders, ended and removed after it.
let server: ChildProcess | undefined;
let host: StartedHost | undefined;
let home: string | undefined;

test.afterEach(async () => {
  if (host) await stopProcess(host.child);
  if (server) await stopProcess(server);
  if (home) rmSync(home, { recursive: true, force: true });
  host = server = home = undefined;
});

/** Places the host program at `target`: a hard link where the file system allows, else a copy. */
function placeProgram(target: string): void {
  mkdirSync(path.dirname(target), { recursive: true });
  const program = path.join(buildDir(), "bin", "brackwen-test-host");
  try {
    linkSync(program, target);
  } catch {
    copyFileSync(program, target);
  }
}

/**
 * Starts the feed and a host running from an installed 0.6.2 layout (or,
 * with `portable`, from a folder beside "Brackwen.portable").
 */
async function setUp(feed: Feed, options: { portable?: boolean } = {}): Promise<Setup> {
  home = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-update-"));
  const root = path.join(home, "install");
  mkdirSync(path.join(root, "versions"), { recursive: true });
  let program: string;
  if (options.portable) {
    program = path.join(home, "portable", "brackwen");
    placeProgram(program);
    writeFileSync(path.join(home, "portable", "Brackwen.portable"), "");
  } else {
    program = path.join(root, "versions", "0.6.2", "bin", "brackwen");
    placeProgram(program);
  }
  symlinkSync("versions/0.6.2", path.join(root, "current"));

  // The feed: the manifest is written once the server's port is known; both
  // answers are read from their files at each request.
  const manifest = path.join(home, "latest.json");
  const archive = path.join(packageDir(feed.signer), "brackwen-0.6.3-linux-x86_64.tar.gz");
  const script = path.join(home, "feed.json");
  writeFileSync(
    script,
    JSON.stringify({
      routes: [
        { method: "GET", path: "/updates/linux-x86_64/latest\\.json", bodyFile: manifest, contentType: "application/json" },
        { method: "GET", path: "/pkg/.*", bodyFile: archive, pieces: 8, pieceDelayMs: 150 },
      ],
    }),
  );
  server = spawn(path.join(buildDir(), "bin", "tests", "scripted-http-server"), ["--script", script], {
    env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
    stdio: ["ignore", "pipe", "ignore"],
  });
  const endpoint = `http://127.0.0.1:${(await firstLine(server, "scripted-http-server")).trim()}`;
  const offered = JSON.parse(readFileSync(path.join(packageDir(feed.signer), "latest.json"), "utf8"));
  offered.version = feed.version;
  offered.notes = feed.notes;
  offered.platforms["linux-x86_64"].url = `${endpoint}/pkg/brackwen-0.6.3-linux-x86_64.tar.gz`;
  writeFileSync(manifest, JSON.stringify(offered));

  // The website address is on a private scheme whose only handler, found
  // through this test's mimeapps.list, writes the address into a file.
  const { opened, env: openerEnv } = addressOpener(home);

  // The host's log stays beside the run's reports; the restart line is read from it.
  const log = path.join(process.env.BRACKWEN_E2E_REPORTS ?? home, `test-host-update-${path.basename(home)}.log`);
  const logFd = openSync(log, "w");
  try {
    host = await startTestHost({
      program,
      userDir: path.join(home, "bw"),
      website: WEBSITE,
      extraArgs: [
        "--update-endpoint",
        endpoint,
        "--update-pubkey",
        readFileSync(path.join(keys, "good.pub")).toString("base64"),
        "--install-root",
        root,
      ],
      env: hostEnvironment(home, openerEnv),
      stderr: logFd,
    });
  } finally {
    closeSync(logFd);
  }
  return { host, root, log, opened };
}

// A page of the test's own context bound to the private host only (the
// shared `page` fixture is bound to the run's host).
async function openPage(context: BrowserContext, setup: Setup, locale = "en-US"): Promise<Page> {
  const page = await context.newPage();
  await installBridge(page, setup.host.url, setup.host.token);
  await page.addInitScript((value) => localStorage.setItem("brackwen.locale", value), locale);
  await page.goto(setup.host.url);
  await expect(page.locator("header.topbar")).toBeVisible();
  return page;
}

async function helpCheck(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Help" }).click();
  await page.getByRole("menuitem", { name: "Check for updates" }).click();
}

const stagingFolders = (root: string) => readdirSync(path.join(root, "versions")).filter((name) => name.startsWith(".staging-"));
const dialogButtons = (page: Page) => page.getByRole("dialog").getByRole("button");

test("the silent check offers 0.6.3; Update now downloads it and Restart now installs and restarts into it", async ({ context }) => {
  const setup = await setUp({ version: "0.6.3", signer: "good", notes: "  \n  Faster search\n\n " });
  await context.clock.install();
  const page = await openPage(context, setup);
  await page.clock.runFor(2_000);

  const dialog = page.getByRole("dialog", { name: "Update available" });
  await expect(dialog).toBeVisible();
  await expect(dialog.getByTestId("update-current-version")).toHaveText("0.6.2");
  await expect(dialog.getByTestId("update-latest-version")).toHaveText("0.6.3");
  await expect(dialog.locator(".update-notes-text")).toHaveText("Faster search");

  // Every value the bar takes is recorded, to see it rise.
  await page.evaluate(() => {
    const seen: number[] = [];
    (window as unknown as { barValues: number[] }).barValues = seen;
    new MutationObserver(() => {
      const bar = document.querySelector("progress.update-progress") as HTMLProgressElement | null;
      if (bar && seen.at(-1) !== bar.value) seen.push(bar.value);
    }).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
  await dialog.getByRole("button", { name: "Update now" }).click();
  const ready = page.getByRole("dialog", { name: "Update ready" });
  await expect(ready).toBeVisible({ timeout: 30_000 });
  const values = await page.evaluate(() => (window as unknown as { barValues: number[] }).barValues);
  expect(values.length).toBeGreaterThan(1);
  expect(values).toEqual([...values].sort((a, b) => a - b));
  expect(values.at(-1)).toBeGreaterThan(0);

  await ready.getByRole("button", { name: "Restart now" }).click();
  await expect.poll(() => readFileSync(setup.log, "utf8"), { timeout: 30_000 }).toContain(
    `RESTART ${path.join(setup.root, "current", "bin", "brackwen")}`,
  );
  expect(readlinkSync(path.join(setup.root, "current"))).toBe("versions/0.6.3");
  expect(readlinkSync(path.join(setup.root, "previous"))).toBe("versions/0.6.2");
  expect(readFileSync(path.join(setup.root, "versions", "0.6.3", "bin", "brackwen"), "utf8")).toContain("0.6.3");
  expect(stagingFolders(setup.root)).toEqual([]);
});

test("Help, Check for updates on an up-to-date feed says so", async ({ context }) => {
  const setup = await setUp({ version: "0.6.2", signer: "good", notes: "" });
  const page = await openPage(context, setup);
  await helpCheck(page);
  const dialog = page.getByRole("dialog", { name: "Brackwen is up to date" });
  await expect(dialog).toBeVisible();
  await expect(dialog).toContainText("You are running the latest version.");
  await dialog.getByRole("button", { name: "OK" }).click();
  await expect(page.getByRole("dialog")).toHaveCount(0);
});

test("a package signed by another key ends in the failure text, in Chinese, with nothing unpacked", async ({ context }) => {
  const setup = await setUp({ version: "0.6.3", signer: "other", notes: "" });
  // The check after start finds the update; the signature fails after the download.
  const page = await openPage(context, setup, "zh-CN");
  await page.getByRole("dialog", { name: "发现新版本" }).getByRole("button", { name: "立即更新" }).click();
  const failed = page.getByRole("dialog", { name: "更新失败" });
  await expect(failed).toBeVisible({ timeout: 30_000 });
  await expect(failed.getByRole("alert")).toHaveText(/^更新签名无效：/);
  expect(stagingFolders(setup.root)).toEqual([]);
  expect(readlinkSync(path.join(setup.root, "current"))).toBe("versions/0.6.2");
  expect(existsSync(path.join(setup.root, "versions", "0.6.3"))).toBe(false);
});

test("a portable copy is offered only the download page, which reaches the desktop's handler", async ({ context }) => {
  const setup = await setUp({ version: "0.6.3", signer: "good", notes: "Faster search" }, { portable: true });
  const page = await openPage(context, setup);
  const dialog = page.getByRole("dialog", { name: "New version available for download" });
  await expect(dialog).toBeVisible();
  await expect(dialogButtons(page)).toHaveText(["×", "Later", "Open download page"]);
  await dialog.getByRole("button", { name: "Open download page" }).click();
  await expect
    .poll(() => (existsSync(setup.opened) ? readFileSync(setup.opened, "utf8") : ""), { timeout: 20_000 })
    .toBe(WEBSITE.replace(/\/+$/, ""));
  expect(readdirSync(path.join(setup.root, "versions"))).toEqual([]);
});

test("About shows the version and build date, and Copy version fills the clipboard", async ({ context }) => {
  const setup = await setUp({ version: "0.6.2", signer: "good", notes: "" });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(setup.host.url).origin });
  const page = await openPage(context, setup);
  await page.getByRole("button", { name: "Help" }).click();
  await page.getByRole("menuitem", { name: "About Brackwen" }).click();
  const dialog = page.getByRole("dialog", { name: "About Brackwen" });
  await expect(dialog.getByTestId("about-version")).toHaveText("0.6.2");
  await expect(dialog.getByTestId("about-build-date")).toHaveText(/^\d{4}-\d{2}-\d{2}$/);
  await dialog.getByTestId("about-version").click({ button: "right" });
  await page.getByRole("menuitem", { name: "Copy version" }).click();
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe("0.6.2");
  await page.keyboard.press("Escape");
  await expect(page.getByRole("dialog")).toHaveCount(0);
});

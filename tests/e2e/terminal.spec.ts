import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";

// Terminals and the workspace watcher through the test host's real backend:
// a shell in a pseudo terminal, and inotify on a temporary folder.

type TerminalPayload = { terminalId: string; event: { type: string; data?: string; exitCode?: number; success?: boolean } };
type FilesChanged = { root: string; paths: string[]; overflow: boolean };
type Recorded = { terminal: TerminalPayload[]; files: FilesChanged[] };

/** Starts recording both events on the page. */
async function record(page: Page): Promise<void> {
  await page.evaluate(() => {
    const recorded: Recorded = { terminal: [], files: [] };
    (globalThis as unknown as { recorded: Recorded }).recorded = recorded;
    window.__BRACKWEN__.listen("brackwen-terminal", (e: { payload: TerminalPayload }) => recorded.terminal.push(e.payload));
    window.__BRACKWEN__.listen("brackwen-workspace-files-changed", (e: { payload: FilesChanged }) => recorded.files.push(e.payload));
  });
}

const recorded = (page: Page): Promise<Recorded> =>
  page.evaluate(() => (globalThis as unknown as { recorded: Recorded }).recorded);

const invoke = (page: Page, cmd: string, args: object): Promise<unknown> =>
  page.evaluate(([c, a]) => window.__BRACKWEN__.invoke(c as string, a), [cmd, args] as const);

async function outputOf(page: Page, id: string): Promise<string> {
  const { terminal } = await recorded(page);
  return terminal
    .filter((p) => p.terminalId === id && p.event.type === "output")
    .map((p) => p.event.data)
    .join("");
}

test("a shell echoes what is typed, takes a new size and ends with exit 1 when killed", async ({ hostPage: page, privateHost }) => {
  await page.goto(privateHost.url);
  await record(page);
  const spawned = (await invoke(page, "terminal_spawn", { request: { cols: 100, rows: 40 } })) as { terminalId: string; shell: string };
  expect(spawned.terminalId).toMatch(/^terminal-\d+(-\d+)?$/);
  const id = spawned.terminalId;

  expect(await invoke(page, "terminal_write", { terminalId: id, data: "echo hi\n" })).toBe(true);
  await expect.poll(() => outputOf(page, id)).toMatch(/[\r\n]hi\r\n/);

  expect(await invoke(page, "terminal_resize", { terminalId: id, cols: 90, rows: 30 })).toBe(true);
  expect(await invoke(page, "terminal_write", { terminalId: id, data: "stty size\n" })).toBe(true);
  await expect.poll(() => outputOf(page, id)).toContain("30 90");

  expect(await invoke(page, "terminal_kill", { terminalId: id })).toBe(true);
  await expect
    .poll(async () => (await recorded(page)).terminal.find((p) => p.terminalId === id && p.event.type === "exit")?.event)
    .toEqual({ type: "exit", exitCode: 1, success: false });
  expect(await invoke(page, "terminal_kill", { terminalId: id })).toBe(false);
});

test("the watcher reports a file Node creates once, and stops once", async ({ hostPage: page, privateHost }) => {
  const dir = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-watch-"));
  try {
    await page.goto(privateHost.url);
    await record(page);
    expect(await invoke(page, "start_workspace_watcher", { path: dir })).toBe(true);
    const file = path.join(dir, "made-by-node.txt");
    writeFileSync(file, "hello");
    const naming = async () => (await recorded(page)).files.filter((e) => e.root === dir && e.paths.includes(file));
    await expect.poll(async () => (await naming()).length).toBe(1);
    expect(await invoke(page, "stop_workspace_watcher", {})).toBe(true);
    expect(await invoke(page, "stop_workspace_watcher", {})).toBe(false);
    // Everything was emitted before the stop answered: still exactly one.
    expect((await naming()).length).toBe(1);
    expect((await naming())[0].overflow).toBe(false);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

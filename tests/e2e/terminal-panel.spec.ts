import { existsSync, mkdtempSync, readFileSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, invokeResult, workspaceTest as test } from "./fixtures";

// The bottom panel's terminals against real shells: every test has a test host
// of its own on a temporary workspace, and the shell is bash.
process.env.SHELL = "/bin/bash";


async function openTerminal(page: Page, url: string): Promise<void> {
  await page.addInitScript(() => {
    if (!localStorage.getItem("brackwen.locale")) localStorage.setItem("brackwen.locale", "en-US");
  });
  await page.goto(url);
  // The workspace first, so the first shell starts in it rather than restarting there.
  await expect(page.locator(".file-tree-list .tree-root-row")).toBeVisible();
  await page.getByRole("button", { name: "Terminal", exact: true }).click();
  await page.getByRole("menuitem", { name: "New Terminal" }).click();
  await expect(page.locator(".workbench")).toHaveAttribute("data-panel-mode", "editor-terminal");
}

// A loaded machine may take a while to start a shell; these waits are bounds, not measurements.
const SHELL_WAIT = { timeout: 30_000 };

const shown = (page: Page) => page.locator(".terminal-session:not([hidden])");
const rows = (page: Page) => shown(page).locator(".xterm-rows");

/** Waits for the shown shell's prompt after all that is on screen now. */
async function waitForPrompt(page: Page): Promise<void> {
  await expect.poll(async () => (await rows(page).innerText()).trimEnd().split("\n").at(-1) ?? "", SHELL_WAIT).toMatch(/[#$]$/);
}

async function typeLine(page: Page, line: string): Promise<void> {
  await shown(page).locator(".xterm-helper-textarea").focus();
  await page.keyboard.type(line);
  await page.keyboard.press("Enter");
}

/** Runs a command that writes a file and waits for the file's text. */
async function runForFile(page: Page, dir: string, command: string, file: string): Promise<string> {
  await typeLine(page, `${command} > ${file}.part && mv ${file}.part ${file}`);
  const target = path.join(dir, file);
  await expect.poll(() => existsSync(target), { ...SHELL_WAIT, message: await rows(page).innerText() }).toBe(true);
  return readFileSync(target, "utf8").trim();
}

/** True while the process exists and is not a zombie; it may be reaped between any two reads. */
const processAlive = (pid: string) => {
  try {
    return !readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");
  } catch {
    return false;
  }
};

test("a shell starts in the workspace, echoes, learns the panel's size and shows its exit code", async ({ hostPage: page, privateHost, workspaceDir }) => {
  await openTerminal(page, privateHost.url);
  await expect(page.locator(".terminal-run-state")).toHaveText(/Starting terminal...|Running/);
  await expect(rows(page)).toContainText("Starting terminal...");
  await waitForPrompt(page);
  await expect(page.locator(".terminal-run-state")).toHaveText("Running");
  await expect(page.locator(".terminal-detail")).toHaveText(`/bin/bash - ${workspaceDir}`);

  await typeLine(page, "echo h''i");
  await expect.poll(async () => (await rows(page).innerText()).split("\n").map((line) => line.trim())).toContain("hi");

  // A taller panel: the emulator refits and the shell is told the new size.
  const before = Number(await shown(page).getAttribute("data-rows"));
  const resizer = page.locator(".pane-resizer-bottom");
  const box = (await resizer.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y - 120, { steps: 4 });
  await page.mouse.up();
  await expect.poll(async () => Number(await shown(page).getAttribute("data-rows"))).toBeGreaterThan(before);
  const size = await runForFile(page, workspaceDir, "stty size", "size.txt");
  const session = shown(page);
  expect(size).toBe(`${await session.getAttribute("data-rows")} ${await session.getAttribute("data-cols")}`);

  await typeLine(page, "exit 3");
  await expect(rows(page)).toContainText("Exited with code 3", SHELL_WAIT);
  await expect(page.locator(".terminal-run-state")).toHaveText("Exited");
  await expect(page.locator(".status-message")).toHaveText("Terminal exited");
});

test("Restart ends the old shell and starts a new one in the same tab", async ({ hostPage: page, privateHost, workspaceDir }) => {
  await openTerminal(page, privateHost.url);
  await waitForPrompt(page);
  const first = await runForFile(page, workspaceDir, "echo $$", "first.txt");
  expect(processAlive(first)).toBe(true);
  await page.getByRole("button", { name: "Restart" }).click();
  await expect.poll(() => processAlive(first), SHELL_WAIT).toBe(false);
  await waitForPrompt(page);
  const second = await runForFile(page, workspaceDir, "echo $$", "second.txt");
  expect(second).not.toBe(first);
  await expect(page.locator(".terminal-tab")).toHaveCount(1);

  await page.getByRole("button", { name: "Clear" }).click();
  await expect.poll(async () => (await rows(page).innerText()).includes("second.txt")).toBe(false);
});

test("opening another folder restarts the shell there", async ({ hostPage: page, privateHost, workspaceDir }) => {
  const other = realpathSync(mkdtempSync(path.join(tmpdir(), "brackwen-e2e-terminal-other-")));
  try {
    await openTerminal(page, privateHost.url);
    await waitForPrompt(page);
    const first = await runForFile(page, workspaceDir, "echo $$", "pid.txt");
    await invokeResult(page, "test_queue_dialog_answer", { answer: other });
    await page.getByRole("button", { name: "File", exact: true }).click();
    await page.getByRole("menuitem", { name: "Open Folder" }).click();
    await expect(page.locator(".terminal-detail")).toHaveText(`/bin/bash - ${other}`, SHELL_WAIT);
    await expect.poll(() => processAlive(first), SHELL_WAIT).toBe(false);
    await waitForPrompt(page);
    expect(await runForFile(page, other, "pwd", "where.txt")).toBe(other);
  } finally {
    rmSync(other, { recursive: true, force: true });
  }
});

test("closing a tab ends its jobs, and closing the last tab returns to the editor", async ({ hostPage: page, privateHost, workspaceDir }) => {
  await openTerminal(page, privateHost.url);
  await waitForPrompt(page);
  const sleeper = await runForFile(page, workspaceDir, "sleep 300 & echo $!", "sleep.txt");
  expect(processAlive(sleeper)).toBe(true);

  await page.getByRole("button", { name: "New terminal" }).click();
  await expect(page.getByRole("tab", { name: "Terminal 2" })).toHaveAttribute("aria-selected", "true");
  await waitForPrompt(page);
  await page.locator('.terminal-tab:has-text("Terminal 1") .terminal-tab-close').click();
  await expect.poll(() => processAlive(sleeper), SHELL_WAIT).toBe(false);
  await expect(page.getByRole("tab", { name: "Terminal 2" })).toHaveAttribute("aria-selected", "true");

  await page.getByRole("button", { name: "Close terminal" }).click();
  await expect(page.locator(".workbench")).toHaveAttribute("data-panel-mode", "editor");
  await expect(page.locator(".bottom-panel")).toHaveCount(0);
  await expect(page.locator(".status-message")).toHaveText("Terminal closed");
});

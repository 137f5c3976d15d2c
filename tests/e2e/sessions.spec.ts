import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, openPane, sessionDocument, sessionFile, sessionRecord, test } from "./fixtures";

// The agent pane's sessions against the real session store, each test on a
// test host and user directory of its own. The host opens a temporary
// workspace folder at start (startup_workspace_path), so the sessions are
// keyed by that folder's path.

const WORKSPACE = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-sessions-"));
const KEY = WORKSPACE;
test.use({ privateHostOptions: { workspace: WORKSPACE } });
test.afterAll(() => rmSync(WORKSPACE, { recursive: true, force: true }));

const paneState = (page: Page) => page.locator(".agent-pane");

const readDocument = (file: string) => JSON.parse(readFileSync(file, "utf8"));

/** Opens the session menu and returns its entries' titles in order. */
async function menuTitles(page: Page): Promise<string[]> {
  const menu = page.locator(".agent-session-menu");
  if (!(await menu.isVisible())) await page.locator(".agent-session-menu-button").click();
  return menu.locator(".agent-session-item").allTextContents();
}

test("the first open shows one new session and the first save writes the file", async ({ hostPage: page, privateHost }) => {
  await openPane(page, privateHost.url, { until: "visible" });
  expect(await page.evaluate(() => window.__BRACKWEN__.invoke("startup_workspace_path"))).toBe(WORKSPACE);
  await expect(paneState(page)).toHaveAttribute("data-session-state", "ready");
  await expect(page.locator(".agent-session-menu-button")).toHaveText("New session");
  const file = await sessionFile(page, KEY);
  expect(file.startsWith(privateHost.userDir)).toBe(true);
  await expect.poll(() => existsSync(file)).toBe(true);
  const document = readDocument(file);
  expect(document).toMatchObject({ version: 1, workspaceKey: KEY, runs: [] });
  expect(document.sessions.map((s: { title: string }) => s.title)).toEqual(["New session"]);
});

test("new, rename, select and delete persist across a reload in activity order", async ({ hostPage: page, privateHost }) => {
  await openPane(page, privateHost.url, { until: "visible" });
  await expect(paneState(page)).toHaveAttribute("data-session-state", "ready");
  const file = await sessionFile(page, KEY);
  const rename = async (title: string) => {
    const menu = page.locator(".agent-session-menu");
    if (!(await menu.isVisible())) await page.locator(".agent-session-menu-button").click();
    await menu.locator("li.active .agent-session-rename-button").click();
    const input = menu.locator(".agent-session-rename");
    await input.fill(title);
    await input.press("Enter");
    await expect(page.locator(".agent-session-menu-button")).toHaveText(title);
  };

  await rename("Alpha");
  await page.locator(".agent-new-session").click();
  await rename("Beta");
  await page.locator(".agent-new-session").click();
  await rename("Gamma");
  await expect.poll(() => readDocument(file).sessions.map((s: { title: string }) => s.title)).toEqual(["Gamma", "Beta", "Alpha"]);

  // Select Alpha: viewed last, it comes first.
  expect(await menuTitles(page)).toEqual(["Gamma", "Beta", "Alpha"]);
  await page.locator(".agent-session-menu .agent-session-item", { hasText: "Alpha" }).click();
  await expect(page.locator(".agent-session-menu-button")).toHaveText("Alpha");
  await expect.poll(() => readDocument(file).activeSessionId).toBe(
    readDocument(file).sessions.find((s: { title: string }) => s.title === "Alpha").id,
  );

  // Delete Beta, confirmed.
  await page.locator(".agent-session-menu-button").click();
  await page.locator(".agent-session-menu li", { hasText: "Beta" }).locator(".agent-session-delete-button").click();
  await expect(page.getByRole("dialog", { name: "Brackwen" })).toContainText('Delete session "Beta"?');
  await page.locator(".confirm-dialog-ok").click();
  await expect.poll(() => readDocument(file).sessions.map((s: { title: string }) => s.title).sort()).toEqual(["Alpha", "Gamma"]);

  await page.reload();
  await expect(paneState(page)).toHaveAttribute("data-session-state", "ready");
  await expect(page.locator(".agent-session-menu-button")).toHaveText("Alpha");
  expect(await menuTitles(page)).toEqual(["Alpha", "Gamma"]);
});

test("a message stored while streaming loads cancelled with the restored event, and the file holds the repair", async ({
  hostPage: page,
  privateHost,
}) => {
  await openPane(page, privateHost.url, { until: "visible" });
  await expect(paneState(page)).toHaveAttribute("data-session-state", "ready");
  const file = await sessionFile(page, KEY);
  await expect.poll(() => existsSync(file)).toBe(true);
  const streaming = {
    id: "assistant-1",
    role: "assistant",
    content: "Half an answer",
    createdAt: 1100,
    status: "streaming",
    runtimeEvents: [{ id: "runtime-meta-1", type: "meta", createdAt: 1101, turnId: "turn-1", phase: "calling_model" }],
  };
  writeFileSync(file, sessionDocument(KEY, [sessionRecord("session-a", "Planted", [streaming])]));
  await page.reload();
  await expect(paneState(page)).toHaveAttribute("data-session-state", "ready");
  await expect(page.locator('.agent-message[data-message-id="assistant-1"]')).toHaveAttribute("data-status", "cancelled");
  await expect
    .poll(() => readDocument(file).sessions[0].messages[0].status)
    .toBe("cancelled");
  const repaired = readDocument(file);
  const message = repaired.sessions[0].messages[0];
  expect(message).toMatchObject({ runtimePhase: "cancelled", runtimeOutcome: "cancelled" });
  expect(message.runtimeEvents.at(-1)).toMatchObject({
    id: "assistant-1:restored-cancelled",
    type: "cancelled",
    turnId: "assistant-1",
    text: "Generation was interrupted before completion and restored as cancelled.",
  });
  expect(repaired.runs).toEqual([
    expect.objectContaining({ id: "session-a:assistant-1", status: "cancelled", turnId: "turn-1", outcome: "cancelled" }),
  ]);
});

test("an invalid message is hidden and, after the next save, still in the file unchanged", async ({ hostPage: page, privateHost }) => {
  await openPane(page, privateHost.url, { until: "visible" });
  await expect(paneState(page)).toHaveAttribute("data-session-state", "ready");
  const file = await sessionFile(page, KEY);
  await expect.poll(() => existsSync(file)).toBe(true);
  const valid = { id: "user-1", role: "user", content: "Visible question", createdAt: 1001 };
  const invalid = { id: "user-2", role: "robot", content: "Hidden text", createdAt: 1002, note: { kept: [1, 2] } };
  writeFileSync(file, sessionDocument(KEY, [sessionRecord("session-a", "Planted", [valid, invalid])]));
  await page.reload();
  await expect(paneState(page)).toHaveAttribute("data-session-state", "ready");
  await expect(page.locator(".agent-message .agent-message-body")).toHaveText(["Visible question"]);
  await expect(page.locator(".status-message")).toHaveText("1 unreadable session record was kept in the file unchanged");

  // A rename is saved by the whole-document write.
  await page.locator(".agent-session-menu-button").click();
  await page.locator(".agent-session-menu li.active .agent-session-rename-button").click();
  await page.locator(".agent-session-rename").fill("Renamed");
  await page.locator(".agent-session-rename").press("Enter");
  await expect.poll(() => readDocument(file).sessions[0].title).toBe("Renamed");
  expect(readDocument(file).sessions[0].messages).toEqual([valid, invalid]);
});

test("a document written for another key fails to load and is left as it was", async ({ hostPage: page, privateHost }) => {
  await openPane(page, privateHost.url, { until: "visible" });
  await expect(paneState(page)).toHaveAttribute("data-session-state", "ready");
  const file = await sessionFile(page, KEY);
  await expect.poll(() => existsSync(file)).toBe(true);
  const text = sessionDocument(KEY, [sessionRecord("session-a", "Elsewhere", [])], { workspaceKey: "/home/someone/else" });
  writeFileSync(file, text);
  const before = statSync(file).mtimeMs;
  await page.reload();
  await expect(paneState(page)).toHaveAttribute("data-session-state", "failed");
  await expect(page.locator(".agent-new-session")).toBeDisabled();
  expect(readFileSync(file, "utf8")).toBe(text);
  expect(statSync(file).mtimeMs).toBe(before);
});

test("a directory at the file's path makes the save fail in Chinese; once removed, the next change saves everything", async ({
  hostPage: page,
  privateHost,
}) => {
  await openPane(page, privateHost.url, { locale: "zh-CN", until: "visible" });
  await expect(paneState(page)).toHaveAttribute("data-session-state", "ready");
  const file = await sessionFile(page, KEY);
  await expect.poll(() => existsSync(file)).toBe(true);
  rmSync(file);
  mkdirSync(file);
  await page.locator(".agent-new-session").click();
  await expect(page.locator(".status-message")).toHaveText(/^无法替换 AI 会话文件：/);
  rmSync(file, { recursive: true });
  await page.locator(".agent-new-session").click();
  await expect.poll(() => (existsSync(file) && statSync(file).isFile() ? readDocument(file).sessions.length : 0)).toBe(3);
});

test("Ctrl+F opens the session search only while the pane is the active area", async ({ hostPage: page, privateHost }) => {
  await openPane(page, privateHost.url, { until: "visible" });
  await expect(paneState(page)).toHaveAttribute("data-session-state", "ready");
  const dialog = page.getByRole("dialog", { name: "Search sessions" });
  // A press outside the pane, on the activity bar's edge.
  await page.mouse.click(3, 300);
  await page.keyboard.press("Control+f");
  await expect(page.locator(".modal-backdrop")).toHaveCount(0);
  await page.locator(".agent-message-list").click();
  await page.keyboard.press("Control+f");
  await expect(dialog).toBeVisible();
  await expect(dialog.locator(".agent-session-search-header")).toHaveText("Recent sessions");
  // Pressed again while open: swallowed, still one dialog.
  await page.keyboard.press("Control+g");
  await expect(page.getByRole("dialog", { name: "Search sessions" })).toHaveCount(1);
  await page.keyboard.press("Escape");
  await expect(dialog).toHaveCount(0);
});

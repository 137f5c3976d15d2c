import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";

// The agent pane's sessions against the real session store, each test on a
// test host and user directory of its own. The host opens a temporary
// workspace folder at start (startup_workspace_path), so the sessions are
// keyed by that folder's path.

const WORKSPACE = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-sessions-"));
const KEY = WORKSPACE;
test.use({ privateHostOptions: { workspace: WORKSPACE } });
test.afterAll(() => rmSync(WORKSPACE, { recursive: true, force: true }));

async function openPane(page: Page, url: string, locale = "en-US"): Promise<void> {
  await page.addInitScript((value) => localStorage.setItem("brackwen.locale", value), locale);
  await page.goto(url);
  await expect(page.locator(".agent-pane")).toBeVisible();
}

const paneState = (page: Page) => page.locator(".agent-pane");

/** The session file's path as the store names it. */
async function sessionFile(page: Page): Promise<string> {
  return page.evaluate(
    async (workspaceKey) =>
      ((await window.__BRACKWEN__.invoke("ai_read_workspace_sessions", { workspaceKey })) as { path: string }).path,
    KEY,
  );
}

const readDocument = (file: string) => JSON.parse(readFileSync(file, "utf8"));

function plantedDocument(sessions: unknown[], extra: Record<string, unknown> = {}): string {
  const first = sessions[0] as { id: string };
  return `${JSON.stringify({ version: 1, workspaceKey: KEY, activeSessionId: first.id, sessions, runs: [], updatedAt: 10, ...extra }, null, 2)}\n`;
}

const plantedSession = (id: string, title: string, messages: unknown[]) => ({
  id,
  title,
  createdAt: 1000,
  updatedAt: 2000,
  messages,
});

/** Opens the session menu and returns its entries' titles in order. */
async function menuTitles(page: Page): Promise<string[]> {
  const menu = page.locator(".agent-session-menu");
  if (!(await menu.isVisible())) await page.locator(".agent-session-menu-button").click();
  return menu.locator(".agent-session-item").allTextContents();
}

test("the first open shows one new session and the first save writes the file", async ({ hostPage: page, privateHost }) => {
  await openPane(page, privateHost.url);
  expect(await page.evaluate(() => window.__BRACKWEN__.invoke("startup_workspace_path"))).toBe(WORKSPACE);
  await expect(paneState(page)).toHaveAttribute("data-session-state", "ready");
  await expect(page.locator(".agent-session-menu-button")).toHaveText("New session");
  const file = await sessionFile(page);
  expect(file.startsWith(privateHost.userDir)).toBe(true);
  await expect.poll(() => existsSync(file)).toBe(true);
  const document = readDocument(file);
  expect(document).toMatchObject({ version: 1, workspaceKey: KEY, runs: [] });
  expect(document.sessions.map((s: { title: string }) => s.title)).toEqual(["New session"]);
});

test("new, rename, select and delete persist across a reload in activity order", async ({ hostPage: page, privateHost }) => {
  await openPane(page, privateHost.url);
  await expect(paneState(page)).toHaveAttribute("data-session-state", "ready");
  const file = await sessionFile(page);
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
  await openPane(page, privateHost.url);
  await expect(paneState(page)).toHaveAttribute("data-session-state", "ready");
  const file = await sessionFile(page);
  await expect.poll(() => existsSync(file)).toBe(true);
  const streaming = {
    id: "assistant-1",
    role: "assistant",
    content: "Half an answer",
    createdAt: 1100,
    status: "streaming",
    runtimeEvents: [{ id: "runtime-meta-1", type: "meta", createdAt: 1101, turnId: "turn-1", phase: "calling_model" }],
  };
  writeFileSync(file, plantedDocument([plantedSession("session-a", "Planted", [streaming])]));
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
  await openPane(page, privateHost.url);
  await expect(paneState(page)).toHaveAttribute("data-session-state", "ready");
  const file = await sessionFile(page);
  await expect.poll(() => existsSync(file)).toBe(true);
  const valid = { id: "user-1", role: "user", content: "Visible question", createdAt: 1001 };
  const invalid = { id: "user-2", role: "robot", content: "Hidden text", createdAt: 1002, note: { kept: [1, 2] } };
  writeFileSync(file, plantedDocument([plantedSession("session-a", "Planted", [valid, invalid])]));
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
  await openPane(page, privateHost.url);
  await expect(paneState(page)).toHaveAttribute("data-session-state", "ready");
  const file = await sessionFile(page);
  await expect.poll(() => existsSync(file)).toBe(true);
  const text = plantedDocument([plantedSession("session-a", "Elsewhere", [])], { workspaceKey: "/home/someone/else" });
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
  await openPane(page, privateHost.url, "zh-CN");
  await expect(paneState(page)).toHaveAttribute("data-session-state", "ready");
  const file = await sessionFile(page);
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
  await openPane(page, privateHost.url);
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

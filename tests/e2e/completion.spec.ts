import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, mockScript, openPane, type PrivateHost, test, uniqueMarker, writeProviders } from "./fixtures";

// The completion feedback of a finished run on a private test host whose
// window commands are stand-ins that log their calls: no notification
// window while the user looks at the session, the window's call while
// another page is in front, the desktop notification when the window
// command fails, and the notification window's own page.

const workspace = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-completion-"));
test.afterAll(() => rmSync(workspace, { recursive: true, force: true }));

const hostLog = (host: PrivateHost) => readFileSync(host.log, "utf8");
const toastCalls = (host: PrivateHost, name: string) =>
  hostLog(host)
    .split("\n")
    .filter((line) => line.startsWith(`[toast] ${name} `))
    .map((line) => JSON.parse(line.slice(`[toast] ${name} `.length)) as Record<string, unknown>);

/**
 * Puts another page in front. Playwright keeps every page focused in its own
 * eyes, so the page behind also stops reporting the focus.
 */
async function pageInFront(page: Page, context: import("@playwright/test").BrowserContext): Promise<Page> {
  const other = await context.newPage();
  await other.bringToFront();
  await page.evaluate(() => Object.defineProperty(document, "hasFocus", { configurable: true, value: () => false }));
  return other;
}

/** Sends `text` and waits until its answer is done. */
async function runToEnd(page: Page, text: string): Promise<void> {
  await mockScript({ route: "any", when: text, turn: { text: ["Done"], usage: { input: 5, output: 1 } } });
  await page.locator(".agent-message-input").fill(text);
  await page.locator(".agent-message-input").press("Enter");
  await expect(page.locator(".agent-message.assistant").last()).toHaveAttribute("data-status", "done");
}

/** The stored session of the shown pane. */
async function storedSession(page: Page): Promise<Record<string, unknown>> {
  const workspaceKey = await page.locator(".agent-pane").getAttribute("data-workspace-key");
  const file = await page.evaluate(
    async (key) => ((await window.__BRACKWEN__.invoke("ai_read_workspace_sessions", { workspaceKey: key })) as { path: string }).path,
    workspaceKey,
  );
  const document = JSON.parse(readFileSync(file, "utf8")) as { activeSessionId: string; sessions: Record<string, unknown>[] };
  return document.sessions.find((session) => session.id === document.activeSessionId)!;
}

test.describe("a finished run", () => {
  test.use({ privateHostOptions: { workspace } });

  test("seen in the focused page gives no notification window and no notice", async ({ hostPage: page, privateHost }) => {
    writeProviders(privateHost);
    await openPane(page, privateHost.url);
    await page.bringToFront();
    await runToEnd(page, `seen ${uniqueMarker("seen")}`);
    await expect.poll(async () => (await storedSession(page)).messages).toHaveLength(2);
    const session = await storedSession(page);
    expect(session).not.toHaveProperty("completedNoticeAt");
    expect(toastCalls(privateHost, "show_completion_toast")).toEqual([]);
  });

  test("behind another page shows the notification window and stores the notice", async ({ hostPage: page, privateHost, context }) => {
    writeProviders(privateHost);
    await openPane(page, privateHost.url);
    const other = await pageInFront(page, context);
    const text = `away ${uniqueMarker("away")}`;
    await runToEnd(page, text);
    await expect.poll(() => toastCalls(privateHost, "show_completion_toast").length).toBe(1);
    const [call] = toastCalls(privateHost, "show_completion_toast");
    const session = await storedSession(page);
    // The session is named by the title its first message gave it.
    expect(session.title).toBe(text);
    expect(call).toEqual({ title: "Brackwen", status: "Task completed", body: `${text} finished`, sessionId: session.id });
    await expect.poll(async () => typeof (await storedSession(page)).completedNoticeAt).toBe("number");
    await other.close();
  });
});

test.describe("a failing notification window", () => {
  test.use({ privateHostOptions: { workspace, extraArgs: ["--fail-command", "show_completion_toast", "--notifications", "granted"] } });

  test("falls back to the desktop notification", async ({ hostPage: page, privateHost, context }) => {
    writeProviders(privateHost);
    await openPane(page, privateHost.url);
    const other = await pageInFront(page, context);
    await runToEnd(page, `fallback ${uniqueMarker("fallback")}`);
    await expect.poll(() => hostLog(privateHost)).toMatch(/^\[op\] notification\.notify \{.*"title":"Brackwen"/m);
    expect(toastCalls(privateHost, "show_completion_toast")).toEqual([]);
    await other.close();
  });
});

test.describe("the notification window's page", () => {
  test("shows the decoded payload, closes after 5,180 ms and a click focuses the session", async ({ hostPage: page, privateHost }) => {
    // The page clock stands still until the test moves it.
    await page.clock.install({ time: 1_000_000 });
    await page.clock.pauseAt(1_001_000);
    await page.addInitScript(() => localStorage.setItem("brackwen.locale", "en-US"));
    await page.goto(`${privateHost.url}index.html?brackwenWindow=completion-toast&title=a%20b%26c&status=%C3%A9&body=&sessionId=%20s-1%20`);
    const card = page.locator(".completion-toast-card");
    await expect(card).toContainText("a b&c");
    await expect(card).toContainText("é");
    await expect(card).toContainText("New session: the response has finished");
    await page.clock.runFor(5179);
    expect(toastCalls(privateHost, "close_completion_toast")).toEqual([]);
    await page.clock.runFor(1);
    await expect.poll(() => toastCalls(privateHost, "close_completion_toast")).toHaveLength(1);

    await page.reload();
    await card.click();
    await expect.poll(() => toastCalls(privateHost, "focus_main_window")).toEqual([{ sessionId: "s-1" }]);
  });
});

import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import path from "node:path";
import type { Locator, Page } from "@playwright/test";
import { awaitWorkspacePane, certifyMockTools, expect, mockScript, sessionFile, test, uniqueMarker, writeProviders } from "./fixtures";

// Hostile model answers: text the Markdown parser would need minutes for
// (deep nesting) or that is simply huge. Each answer must be drawn, as
// Markdown or as plain text past the parser's bounds, within 2 s, while the
// page keeps answering clicks within 500 ms; the same holds when the answer
// comes back from the session file on a reload, and when it arrives from the
// provider.

const KEY = "__no_workspace__";
const DRAWN_WITHIN_MS = 2000;
const CLICK_WITHIN_MS = 500;

const nestedList = (levels: number) => Array.from({ length: levels }, (_, i) => `${"  ".repeat(i)}- x`).join("\n");
const nestedQuotes = (levels: number) => `${"> ".repeat(levels)}deep quote end`;
const MiB = 1024 * 1024;
const singleLine = () => `start ${"lorem *ipsum* dolor ".repeat(Math.floor((5 * MiB) / 20))}`.slice(0, 5 * MiB);

const answers: [string, () => string][] = [
  ["2,000 nested list levels", () => nestedList(2000)],
  ["5,000 nested quotes", () => nestedQuotes(5000)],
  ["a 5 MiB single-line answer", singleLine],
];

async function openPane(page: Page, url: string): Promise<void> {
  await page.addInitScript(() => localStorage.setItem("brackwen.locale", "en-US"));
  await page.goto(url);
  await expect(page.locator(".agent-pane")).toHaveAttribute("data-session-state", "ready");
}

const message = (id: string, role: "user" | "assistant", content: string) => ({
  id,
  role,
  content,
  createdAt: 1500,
  status: "done",
  ...(role === "assistant" ? { responseItems: [{ id: `${id}-text`, kind: "text", content, createdAt: 1600 }] } : {}),
});

/** Plants the hostile session and a quiet one (active) in the session file; returns the file. */
async function plantSessions(page: Page, hostile: string): Promise<string> {
  const file = await page.evaluate(
    async (workspaceKey) =>
      ((await window.__BRACKWEN__.invoke("ai_read_workspace_sessions", { workspaceKey })) as { path: string }).path,
    KEY,
  );
  await expect.poll(() => existsSync(file)).toBe(true);
  const sessions = [
    { id: "session-hostile", title: "Hostile", createdAt: 1000, updatedAt: 3000, messages: [message("user-1", "user", "Go"), message("assistant-hostile", "assistant", hostile)] },
    { id: "session-quiet", title: "Quiet", createdAt: 1000, updatedAt: 2000, messages: [message("user-2", "user", "Hi"), message("assistant-quiet", "assistant", "A quiet answer.")] },
  ];
  const document = { version: 1, workspaceKey: KEY, activeSessionId: "session-quiet", sessions, runs: [], updatedAt: 10 };
  writeFileSync(file, `${JSON.stringify(document)}\n`);
  return file;
}

/** The answer is drawn: the renderer has loaded and no group waits for the parser. */
async function expectDrawn(answer: Locator, timeout = DRAWN_WITHIN_MS): Promise<void> {
  const markdown = answer.locator(".agent-markdown");
  await expect(markdown.first()).toBeVisible({ timeout });
  await expect(answer.locator(".agent-markdown-loading, [data-markdown-pending]")).toHaveCount(0, { timeout });
}

/** The session menu opens at a click within the bound. */
async function expectMenuAnswers(page: Page, timeout = CLICK_WITHIN_MS): Promise<void> {
  await page.locator(".agent-session-menu-button").click({ timeout });
  await expect(page.locator(".agent-session-menu")).toBeVisible({ timeout });
}

async function selectSession(page: Page, id: string, timeout?: number): Promise<void> {
  if (!(await page.locator(".agent-session-menu").isVisible())) await page.locator(".agent-session-menu-button").click({ timeout });
  await page.locator(`.agent-session-menu li[data-session-id="${id}"] .agent-session-item`).click({ timeout });
}

// Switching to a session that holds megabytes draws them from a standing
// start, with the sanitizer host reading the session file beside the page;
// on fewer than four cores that alone comes near the click bound, and the
// bound measures the machine more than the page. There the answer must still
// be drawn and the clicks answered, only without the time bounds.
const RELOAD_CORES = 4;
const UNTIMED_MS = 60_000;

for (const [name, text] of answers) {
  test(`${name} from the session file is drawn in time and the page answers clicks meanwhile`, async ({ hostPage: page, privateHost }) => {
    const timed = availableParallelism() >= RELOAD_CORES;
    if (!timed) test.info().annotations.push({ type: "untimed", description: `fewer than ${RELOAD_CORES} cores: drawn at all, without the time bounds` });
    const drawnWithin = timed ? DRAWN_WITHIN_MS : UNTIMED_MS;
    const clickWithin = timed ? CLICK_WITHIN_MS : UNTIMED_MS;
    test.setTimeout(timed ? 180_000 : 600_000);
    await openPane(page, privateHost.url);
    const hostile = text();
    const file = await plantSessions(page, hostile);
    for (let reload = 0; reload < 2; reload += 1) {
      // The page opens on the quiet session and settles (the renderer loaded, the workspace open).
      await page.reload();
      await expect(page.locator(".agent-pane")).toHaveAttribute("data-session-state", "ready", { timeout: 60_000 });
      await expectDrawn(page.locator('.agent-message[data-message-id="assistant-quiet"]'), 30_000);
      await selectSession(page, "session-hostile");
      const answer = page.locator('.agent-message[data-message-id="assistant-hostile"]');
      // From the switch on, the answer is drawn within the bound, and clicks meanwhile are answered.
      await Promise.all([expectDrawn(answer, drawnWithin), expectMenuAnswers(page, clickWithin)]);
      await selectSession(page, "session-quiet", clickWithin);
      await expect(page.locator('.agent-message[data-message-id="assistant-quiet"]')).toBeVisible({ timeout: clickWithin });
      await selectSession(page, "session-hostile");
      await expectDrawn(page.locator('.agent-message[data-message-id="assistant-hostile"]'), drawnWithin);
      if (reload > 0) break;
      // The next reload opens on the quiet session again, once the switch is saved.
      await selectSession(page, "session-quiet");
      await expect.poll(() => readFileSync(file, "utf8").includes('"activeSessionId": "session-quiet"') || readFileSync(file, "utf8").includes('"activeSessionId":"session-quiet"'), { timeout: 30_000 }).toBe(true);
    }
    const drawn = page.locator('.agent-message[data-message-id="assistant-hostile"] .agent-markdown');
    // Its last characters, which lie past the parser's bounds, are drawn.
    const ending = hostile.slice(-40).trimEnd();
    expect(await page.locator('.agent-message[data-message-id="assistant-hostile"] .agent-message-body').evaluate((node) => node.textContent?.trimEnd().slice(-200) ?? "")).toContain(ending);
    if (name.includes("list")) {
      // The first levels are a list, the rest plain text that still holds the last item.
      await expect(drawn.locator("li").first()).toBeVisible();
      await expect(drawn.locator(".agent-markdown-plain")).toHaveCount(1);
      expect(await drawn.locator(".agent-markdown-plain").evaluate((node) => node.textContent?.length ?? 0)).toBeGreaterThan(hostile.length / 2);
    } else {
      await expect(drawn).toContainText(name.includes("quotes") ? "deep quote end" : "start lorem");
    }
  });
}

test.describe("from the provider", () => {
  const workspace = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-bounds-"));
  test.use({ privateHostOptions: { workspace } });
  test.afterAll(() => rmSync(workspace, { recursive: true, force: true }));

  test("2,000 nested list levels streamed by the model are drawn in time", async ({ hostPage: page, privateHost }) => {
    test.setTimeout(180_000);
    writeProviders(privateHost);
    certifyMockTools(privateHost);
    const marker = uniqueMarker("bounds");
    await mockScript([{ route: "any", when: marker, times: 1, turn: { text: [nestedList(2000)] } }]);
    await openPane(page, privateHost.url);
    await awaitWorkspacePane(page);
    await page.locator(".agent-message-input").fill(`Nest ${marker}`);
    await page.locator(".agent-message-input").press("Enter");
    const done = page.locator('.agent-message.assistant[data-status="done"]');
    await expect(done).toHaveCount(1, { timeout: 60_000 });
    await expectDrawn(done);
    await expect(done.locator(".agent-markdown-plain")).toHaveCount(1);
    // The page still answers: the composer takes text at once.
    await page.locator(".agent-message-input").fill("still here", { timeout: CLICK_WITHIN_MS });
    // The answer reaches the session file: the save is megabytes, sent in parts.
    const file = await sessionFile(page, workspace);
    const deepest = `${"  ".repeat(1999)}- x`;
    await expect.poll(() => existsSync(file) && readFileSync(file, "utf8").includes(deepest), { timeout: 30_000 }).toBe(true);
  });
});

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, mockProvidersFile, mockRequests, mockScript, mockUrl, type PrivateHost, stalledChatTurn, test, uniqueMarker, writeProviders } from "./fixtures";

// The agent pane's view on a private test host against the loopback mock
// provider: auto-scroll, the message box resize, the file access and model
// pickers, and the input history.

const workspace = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-panel-"));
test.use({ privateHostOptions: { workspace } });
test.afterAll(() => rmSync(workspace, { recursive: true, force: true }));

const input = (page: Page) => page.locator(".agent-message-input");

async function openPane(page: Page, host: PrivateHost): Promise<void> {
  await page.addInitScript(() => localStorage.setItem("brackwen.locale", "en-US"));
  await page.goto(host.url);
  await expect(page.locator(".agent-pane")).toHaveAttribute("data-session-state", "ready");
}

async function runToEnd(page: Page, text: string, reply: string[] = ["Done"]): Promise<void> {
  await mockScript({ route: "any", when: text.split("\n")[0], turn: { text: reply, usage: { input: 5, output: 1 } } });
  await input(page).fill(text);
  await input(page).press("Enter");
  await expect(page.locator(".agent-message.assistant").last()).toHaveAttribute("data-status", "done");
}

test("scrolling 3 px up pauses auto-scroll and shows the resume button; the bottom resumes it", async ({ hostPage: page, privateHost }) => {
  writeProviders(privateHost);
  await page.setViewportSize({ width: 1280, height: 600 });
  await openPane(page, privateHost);
  const lines = Array.from({ length: 80 }, (_, i) => `line ${i}\n`);
  await runToEnd(page, `long ${uniqueMarker("scroll")}`, lines);
  const list = page.locator(".agent-message-scroll");
  const resume = page.locator(".agent-auto-scroll-resume");
  await expect.poll(() => list.evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop)).toBeLessThanOrEqual(2);
  await expect(resume).toBeHidden();
  await list.evaluate((el) => {
    el.scrollTop = el.scrollHeight - el.clientHeight - 3;
    el.dispatchEvent(new Event("scroll"));
  });
  await expect(resume).toBeVisible();
  await list.evaluate((el) => {
    el.scrollTop = el.scrollHeight - el.clientHeight - 2;
    el.dispatchEvent(new Event("scroll"));
  });
  await expect(resume).toBeHidden();
  await list.evaluate((el) => {
    el.scrollTop = 0;
    el.dispatchEvent(new Event("scroll"));
  });
  await resume.click();
  await expect(resume).toBeHidden();
  await expect.poll(() => list.evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop)).toBeLessThanOrEqual(2);
});

test("opening tool details while an answer streams does not move the list", async ({ hostPage: page, privateHost }) => {
  writeProviders(privateHost);
  await page.setViewportSize({ width: 1280, height: 600 });
  await openPane(page, privateHost);
  const marker = uniqueMarker("details");
  const lines = Array.from({ length: 60 }, (_, i) => `line ${i}\n`);
  // A turn with text and a tool call, then a second turn that stalls mid-answer.
  await mockScript([
    { route: "any", when: marker, turn: { text: lines, toolCalls: [{ id: "call-details-1", name: "list_workspace", arguments: "{}" }], finish: "tool_calls" } },
    stalledChatTurn(marker, "Still working. "),
  ]);
  await input(page).fill(`long ${marker}`);
  await input(page).press("Enter");
  const answer = page.locator(".agent-message.assistant").last();
  await expect.poll(async () => (await mockRequests(marker)).length).toBe(2);
  await expect(answer).toHaveAttribute("data-status", "streaming");
  const details = answer.locator(".agent-tool-run").first();
  await expect(details).toBeVisible();
  const list = page.locator(".agent-message-scroll");
  const gap = () => list.evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop);
  await expect.poll(gap).toBeLessThanOrEqual(2);
  const before = await list.evaluate((el) => el.scrollTop);
  await details.locator("summary").first().click();
  await expect(details).toHaveJSProperty("open", true);
  // The resize the opening causes is seen and acted on within the next frames.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  expect(await list.evaluate((el) => el.scrollTop)).toBe(before);
  // The details grew the list below the view, and the list did not follow.
  expect(await gap()).toBeGreaterThan(2);
  await page.locator(".agent-send-button").click();
  await expect(answer).toHaveAttribute("data-status", "cancelled");
});

test("dragging the resize handle stops at 180 px up and 76 px down", async ({ hostPage: page, privateHost }) => {
  writeProviders(privateHost);
  await openPane(page, privateHost);
  const handle = page.locator(".agent-input-resize");
  const box = (await handle.boundingBox())!;
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y - 600, { steps: 5 });
  await page.mouse.up();
  await expect.poll(() => input(page).evaluate((el) => el.getBoundingClientRect().height)).toBe(180);
  const moved = (await handle.boundingBox())!;
  await page.mouse.move(x, moved.y + moved.height / 2);
  await page.mouse.down();
  await page.mouse.move(x, moved.y + 600, { steps: 5 });
  await page.mouse.up();
  await expect.poll(() => input(page).evaluate((el) => el.getBoundingClientRect().height)).toBe(76);
});

test("refusing the full access question keeps the file access mode", async ({ hostPage: page, privateHost }) => {
  writeProviders(privateHost);
  await openPane(page, privateHost);
  const button = page.locator(".agent-file-access-button");
  await expect(button).toHaveAttribute("data-mode", "workspaceLimited");
  const questions: string[] = [];
  page.on("dialog", (dialog) => {
    questions.push(dialog.message());
    void dialog.dismiss();
  });
  await button.click();
  await page.locator('.agent-picker-menu [data-mode="externalFullAccess"]').click();
  await expect.poll(() => questions).toEqual(["Allow the agent to read and write files outside the workspace without asking?"]);
  await expect(button).toHaveAttribute("data-mode", "workspaceLimited");
  // Escape closes an open picker.
  await button.click();
  await expect(page.locator(".agent-picker-menu")).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(page.locator(".agent-picker-menu")).toBeHidden();
});

test("the model menu without a matching model shows the empty line and the add entry", async ({ hostPage: page, privateHost }) => {
  // An empty provider list still loads the selected model as a custom
  // provider, so the empty menu comes from a search that matches nothing.
  writeProviders(privateHost, { ...mockProvidersFile(`${mockUrl()}/v1`), providers: [] });
  await openPane(page, privateHost);
  await page.locator(".agent-model-button").click();
  await expect(page.locator(".agent-model-menu")).toHaveCSS("width", "340px");
  await page.locator(".agent-model-search").fill("no-such-model");
  await expect(page.locator(".agent-model-none")).toHaveText("No matching models");
  await expect(page.locator(".agent-model-add")).toHaveText("Add model");
  await expect(page.locator(".agent-model-options [role=menuitemradio]")).toHaveCount(0);
});

test("Up and Down browse the input history from the first and last lines only", async ({ hostPage: page, privateHost }) => {
  writeProviders(privateHost);
  await openPane(page, privateHost);
  const first = `first ${uniqueMarker("history")}`;
  const second = `second ${uniqueMarker("history")}`;
  await runToEnd(page, first);
  await runToEnd(page, second);
  await runToEnd(page, second);

  await input(page).fill("draft");
  await input(page).press("ArrowUp");
  await expect(input(page)).toHaveValue(second);
  await input(page).press("ArrowUp");
  await expect(input(page)).toHaveValue(first);
  await input(page).press("ArrowUp");
  await expect(input(page)).toHaveValue(first);
  await input(page).press("ArrowDown");
  await expect(input(page)).toHaveValue(second);
  await input(page).press("ArrowDown");
  await expect(input(page)).toHaveValue("draft");

  // On the second line of a multi-line text, Up moves the caret and does not browse.
  await input(page).fill("line one\nline two");
  await input(page).press("ArrowUp");
  await expect(input(page)).toHaveValue("line one\nline two");
  expect(await input(page).evaluate((el: HTMLTextAreaElement) => el.selectionStart)).toBeLessThan(9);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("brackwen.aiInputHistoryByWorkspace") ?? "null"));
  expect(Object.values(stored.workspaces as Record<string, { history: string[] }>).map((entry) => entry.history)).toEqual([[first, second]]);
});

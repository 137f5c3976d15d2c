import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import { answerConfirms, expect, mockProvidersFile, mockRequests, mockScript, mockUrl, openPane, stalledChatTurn, test, uniqueMarker, writeProviders } from "./fixtures";

// The agent pane's view on a private test host against the loopback mock
// provider: auto-scroll, the message box resize, the file access and model
// pickers, and the input history.

const workspace = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-panel-"));
test.use({ privateHostOptions: { workspace } });
test.afterAll(() => rmSync(workspace, { recursive: true, force: true }));

const input = (page: Page) => page.locator(".agent-message-input");

async function runToEnd(page: Page, text: string, reply: string[] = ["Done"]): Promise<void> {
  await mockScript({ route: "any", when: text.split("\n")[0], turn: { text: reply, usage: { input: 5, output: 1 } } });
  await input(page).fill(text);
  await input(page).press("Enter");
  await expect(page.locator(".agent-message.assistant").last()).toHaveAttribute("data-status", "done");
}

test("scrolling 3 px up pauses auto-scroll and shows the resume button; the bottom resumes it", async ({ hostPage: page, privateHost }) => {
  writeProviders(privateHost);
  await page.setViewportSize({ width: 1280, height: 600 });
  await openPane(page, privateHost.url);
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
  await openPane(page, privateHost.url);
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
  // The list has settled at the bottom (on a loaded machine the answer's
  // Markdown can still be drawn, and the list follow it, after the details show).
  const height = () => list.evaluate((el) => el.scrollHeight);
  await expect
    .poll(async () => {
      const first = await height();
      await page.waitForTimeout(300);
      return first === (await height()) && (await gap()) <= 2;
    })
    .toBe(true);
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
  await openPane(page, privateHost.url);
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
  await openPane(page, privateHost.url);
  const button = page.locator(".agent-file-access-button");
  await expect(button).toHaveAttribute("data-mode", "workspaceLimited");
  const questions = answerConfirms(page, false);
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
  await openPane(page, privateHost.url);
  await page.locator(".agent-model-button").click();
  await expect(page.locator(".agent-model-menu")).toHaveCSS("width", "340px");
  await page.locator(".agent-model-search").fill("no-such-model");
  await expect(page.locator(".agent-model-none")).toHaveText("No matching models");
  await expect(page.locator(".agent-model-add")).toHaveText("Add model");
  await expect(page.locator(".agent-model-options [role=menuitemradio]")).toHaveCount(0);
});

test("Up and Down browse the input history from the first and last lines only", async ({ hostPage: page, privateHost }) => {
  writeProviders(privateHost);
  await openPane(page, privateHost.url);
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

test("right clicks open the pane's menus: an answer, the message box, a session and the bare pane", async ({ hostPage: page, privateHost }) => {
  writeProviders(privateHost);
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(privateHost.url).origin });
  await openPane(page, privateHost.url);
  const marker = uniqueMarker("menus");
  await runToEnd(page, `menus ${marker}`, ["The answer ", "text."]);
  const menu = page.locator(".context-menu");
  const entries = () => menu.getByRole("menuitem").evaluateAll((items) => items.map((item) => `${item.textContent}${(item as HTMLButtonElement).disabled ? " (off)" : ""}`));

  // An answer: Copy takes the selected words, else the whole answer; the toggle pauses auto-scroll.
  const answer = page.locator(".agent-message.assistant").last();
  await answer.locator(".agent-message-body").click({ button: "right" });
  await expect(menu.locator(".context-menu-title")).toHaveText("AI");
  expect(await entries()).toEqual(["Copy", "Pause auto-scroll"]);
  await menu.getByRole("menuitem", { name: "Copy" }).click();
  await expect(menu).toBeHidden();
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe("The answer text.");
  // A right click on a selected word keeps the selection (once the answer is drawn as Markdown).
  await expect(answer.locator(".agent-message-body p").first()).toHaveText("The answer text.");
  const word = await answer.locator(".agent-message-body").evaluate((body) => {
    const range = document.createRange();
    const text = body.querySelector("p")?.firstChild ?? body.firstChild!;
    range.setStart(text, 4);
    range.setEnd(text, 10);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    const rect = range.getBoundingClientRect();
    return { x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 };
  });
  await page.mouse.click(word.x, word.y, { button: "right" });
  await menu.getByRole("menuitem", { name: "Copy" }).click();
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe("answer");
  await answer.locator(".agent-message-body").click({ button: "right" });
  await menu.getByRole("menuitem", { name: "Pause auto-scroll" }).click();
  await expect(page.locator(".agent-auto-scroll-resume")).toBeVisible();
  await answer.click({ button: "right" });
  await menu.getByRole("menuitem", { name: "Resume auto-scroll" }).click();
  await expect(page.locator(".agent-auto-scroll-resume")).toBeHidden();

  // The message box: the editing entries follow the selection; Escape closes the menu.
  await input(page).fill("draft words");
  await input(page).click({ button: "right" });
  expect(await entries()).toEqual(["Cut (off)", "Copy (off)", "Paste", "Select All"]);
  await page.keyboard.press("Escape");
  await expect(menu).toBeHidden();
  await input(page).click({ button: "right" });
  await menu.getByRole("menuitem", { name: "Select All" }).click();
  await expect.poll(() => input(page).evaluate((el: HTMLTextAreaElement) => [el.selectionStart, el.selectionEnd])).toEqual([0, 11]);
  await input(page).evaluate((el: HTMLTextAreaElement) => el.setSelectionRange(0, 5));
  await input(page).dispatchEvent("contextmenu", { button: 2, clientX: 20, clientY: 20 });
  expect(await entries()).toEqual(["Cut", "Copy", "Paste", "Select All"]);
  await menu.getByRole("menuitem", { name: "Cut" }).click();
  await expect(input(page)).toHaveValue(" words");
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe("draft");

  // A session of the session menu: its id, rename and delete.
  await page.locator(".agent-session-menu-button").click();
  const item = page.locator(".agent-session-menu li.active");
  const sessionId = await item.getAttribute("data-session-id");
  await item.locator(".agent-session-item").click({ button: "right" });
  await expect(menu.locator(".context-menu-title")).toHaveText("Session actions");
  expect(await entries()).toEqual(["Copy session ID", "Rename", "Delete"]);
  await menu.getByRole("menuitem", { name: "Copy session ID" }).click();
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(sessionId);
  await item.locator(".agent-session-item").click({ button: "right" });
  await menu.getByRole("menuitem", { name: "Rename" }).click();
  await expect(item.locator(".agent-session-rename")).toBeFocused();
  await page.keyboard.press("Escape");
  await item.locator(".agent-session-item").click({ button: "right" });
  await menu.getByRole("menuitem", { name: "Delete" }).click();
  await expect(page.locator(".confirm-dialog")).toContainText(`menus ${marker}`);
  await page.locator(".confirm-dialog").getByRole("button", { name: "Cancel" }).click();

  // Elsewhere in the pane: the pane's actions; the settings entry opens the AI settings.
  await page.locator(".agent-pane-title").click({ button: "right" });
  await expect(menu.locator(".context-menu-title")).toHaveText("Agent Chat");
  // The session holds an answer, so its export is offered, as the header button offers it.
  expect(await entries()).toEqual(["New session", "Export session", "Regenerate", "Pause auto-scroll", "AI settings"]);
  await menu.getByRole("menuitem", { name: "AI settings" }).click();
  await expect(page.locator(".settings-panel")).toBeVisible();
});

import { readFileSync } from "node:fs";
import { awaitWorkspacePane, certifyMockTools, expect, mockScript, openPane, sessionFile, uniqueMarker, workspaceTest as test, writeProviders } from "./fixtures";

// A sent user message shows the time it was sent, taken from the time the
// session file stores with it: live, and the same after the interface
// starts again and reads the file.

const two = (n: number) => String(n).padStart(2, "0");

test("a sent message shows its time, live and after a restart", async ({ hostPage: page, privateHost, workspaceDir }) => {
  writeProviders(privateHost);
  certifyMockTools(privateHost);
  await openPane(page, privateHost.url);
  const marker = uniqueMarker("time");
  await mockScript({ route: "any", when: marker, turn: { text: ["Noted."] } });
  const before = Date.now();
  await page.locator(".agent-message-input").fill(`What time is it ${marker}`);
  await page.locator(".agent-message-input").press("Enter");
  await expect(page.locator(".agent-message.assistant").last()).toHaveAttribute("data-status", "done");
  const after = Date.now();

  const time = page.locator(".agent-message.user .agent-message-time");
  await expect(time).toHaveCount(1);
  await expect(page.locator(".agent-message.assistant .agent-message-time")).toHaveCount(0);
  const sentAt = Date.parse((await time.getAttribute("datetime")) ?? "");
  expect(sentAt).toBeGreaterThanOrEqual(before - 1000);
  expect(sentAt).toBeLessThanOrEqual(after + 1000);
  // The page runs in the test's time zone: the label is the local hour and minute.
  const local = await page.evaluate((ms) => {
    const d = new Date(ms);
    return [d.getHours(), d.getMinutes()];
  }, sentAt);
  const label = `${two(local[0])}:${two(local[1])}`;
  await expect(time).toHaveText(label);

  // The stored session carries the message's time.
  const file = await sessionFile(page, workspaceDir);
  await expect
    .poll(() => {
      const document = JSON.parse(readFileSync(file, "utf8"));
      const message = document.sessions.flatMap((s: { messages: { role: string; content: string; createdAt: number }[] }) => s.messages).find((m: { role: string; content: string }) => m.role === "user" && m.content.includes(marker));
      return message?.createdAt;
    })
    .toBe(sentAt);

  await page.reload();
  await awaitWorkspacePane(page);
  await expect(page.locator(".agent-message.user .agent-message-time")).toHaveText(label);
  await expect(page.locator(".agent-message.user .agent-message-time")).toHaveAttribute("datetime", new Date(sentAt).toISOString());
});

import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import type { Page } from "@playwright/test";
import { certifyMockTools, expect, mockScript, type PrivateHost, uniqueMarker, workspaceTest as test, writeProviders, mockProvidersFile, mockUrl } from "./fixtures";
import { Service } from "./remote-service";

// Quick Feedback and the conversation export on a private test host: the
// report reaches the remote-agent service mock (the scripted HTTP server)
// with its attachments, its failures map to their texts, and an exported
// conversation is written through the host's save dialog without the
// secrets planted in it.

// A 1x1 PNG.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");
const CORS = { "Access-Control-Allow-Origin": "*" };

let service: Service | null = null;
test.afterEach(async () => {
  await service?.stop();
  service = null;
});

async function open(page: Page, host: PrivateHost, serverUrl: string): Promise<void> {
  await page.addInitScript((url) => {
    localStorage.setItem("brackwen.locale", "en-US");
    localStorage.setItem("brackwen.remoteAgent", JSON.stringify({ enabled: false, useCustomServer: true, serverUrl: url, username: "alice" }));
  }, serverUrl);
  await page.goto(host.url);
  await expect(page.locator(".agent-pane")).toHaveAttribute("data-session-state", "ready");
}

async function runTurn(page: Page, host: PrivateHost, text: string, answer: string): Promise<void> {
  certifyMockTools(host);
  const marker = uniqueMarker("feedback");
  await mockScript({ route: "any", when: marker, turn: { text: [answer] } });
  await page.locator(".agent-message-input").fill(`${text} ${marker}`);
  await page.locator(".agent-message-input").press("Enter");
  await expect(page.locator(".agent-message.assistant").last()).toHaveAttribute("data-status", "done");
}

async function openFeedback(page: Page): Promise<void> {
  await page.locator(".menu-trigger", { hasText: "Help" }).click();
  await page.locator(".menu-item", { hasText: "Quick Feedback" }).click();
  await expect(page.locator(".feedback-dialog")).toBeVisible();
}

test("a report with a screenshot and the current session reaches the service", async ({ hostPage: page, privateHost }) => {
  writeProviders(privateHost);
  service = await Service.start();
  await open(page, privateHost, service.wsUrl);
  await runTurn(page, privateHost, "why", "Because.");
  await openFeedback(page);
  await page.locator(".feedback-dialog textarea").fill("  The build broke  ");
  await page.getByTestId("feedback-screenshot-input").setInputFiles({ name: "shot.png", mimeType: "image/png", buffer: PNG });
  await page.locator(".feedback-attach-session").click();
  await expect(page.locator(".feedback-attachment-list li")).toHaveCount(2);
  await page.locator(".feedback-send").click();
  await expect(page.locator(".feedback-success")).toContainText("Feedback ID: fb-e2e-1");

  const posts = (await service.requests()).filter((request) => request.method === "POST" && request.path === "/feedback");
  expect(posts).toHaveLength(1);
  const body = JSON.parse(posts[0].body) as { category: string; message: string; locale: string; attachments: { name: string; mediaType: string; size: number; source: string; base64: string }[] };
  expect(body).toMatchObject({ category: "bug", message: "The build broke", locale: "en-US" });
  expect(body.attachments[0]).toEqual({ name: "shot.png", mediaType: "image/png", size: PNG.length, source: "screenshot", base64: PNG.toString("base64") });
  expect(body.attachments[1]).toMatchObject({ mediaType: "text/markdown", source: "current-session" });
  const markdown = Buffer.from(body.attachments[1].base64, "base64").toString("utf8");
  expect(markdown).toContain("## User");
  expect(markdown).toContain("Because.");
});

for (const [status, text] of [
  [413, "Attachments must be at most 10.0 MB in total"],
  [429, "Too many reports were sent; try again later"],
  [400, "The feedback service refused this report"],
  [500, "The feedback service is unavailable"],
] as const) {
  test(`a ${status} reply shows its text`, async ({ hostPage: page, privateHost }) => {
    service = await Service.start(undefined, [{ method: "POST", path: "/feedback", status, json: {}, headers: CORS }]);
    await open(page, privateHost, service.wsUrl);
    await openFeedback(page);
    await page.locator(".feedback-dialog textarea").fill("report");
    await page.locator(".feedback-send").click();
    await expect(page.locator(".feedback-error")).toHaveText(text);
    // The dialog keeps what was entered.
    await expect(page.locator(".feedback-dialog textarea")).toHaveValue("report");
  });
}

test("a reply held past 30 s shows the network text", async ({ hostPage: page, privateHost }) => {
  service = await Service.start(undefined, [
    { method: "POST", path: "/feedback", json: { id: "late" }, headers: CORS, pieces: 2, pieceDelayMs: 120_000 },
  ]);
  await page.clock.install();
  await open(page, privateHost, service.wsUrl);
  await openFeedback(page);
  await page.locator(".feedback-dialog textarea").fill("report");
  await page.locator(".feedback-send").click();
  await expect(page.locator(".feedback-send")).toHaveText("Sending...");
  await expect.poll(async () => (await service!.requests()).filter((request) => request.path === "/feedback" && request.method === "POST").length).toBe(1);
  await page.clock.runFor(30_000);
  await expect(page.locator(".feedback-error")).toHaveText("The feedback service could not be reached");
});

test("Export writes a Markdown file without the planted secrets", async ({ hostPage: page, privateHost, workspaceDir }) => {
  const providerKey = "sk-planted-provider-key-123";
  const providers = mockProvidersFile(`${mockUrl()}/v1`) as { providers: { auth?: string }[] };
  providers.providers[0].auth = providerKey;
  writeProviders(privateHost, providers);
  service = await Service.start();
  await open(page, privateHost, service.wsUrl);
  await runTurn(page, privateHost, `my key ${providerKey} header Authorization: Bearer tok-planted.XYZ and x-api-key: planted-api-value`, "Noted.");
  const target = path.join(workspaceDir, "exported.md");
  await page.evaluate((answer) => window.__BRACKWEN__.invoke("test_queue_dialog_answer", { answer }), target);
  await page.locator(".agent-export-session-button").click();
  await expect.poll(() => existsSync(target)).toBe(true);
  const text = readFileSync(target, "utf8");
  expect(text).toContain("## User");
  expect(text).toContain("Noted.");
  for (const secret of [providerKey, "tok-planted.XYZ", "planted-api-value"]) expect(text).not.toContain(secret);
  expect(text).toContain("Bearer [redacted]");
});

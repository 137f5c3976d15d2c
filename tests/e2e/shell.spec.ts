import { existsSync, readFileSync, rmSync } from "node:fs";
import { localizeErrorText } from "../../web/src/shared/i18n/model/errors";
import { expect, hostUrl, test } from "./fixtures";

// The workbench shell in Chromium against the real backend of the test host.

const LAYOUT_KEY = "brackwen.appLayoutState";

async function storedLayout(page: import("@playwright/test").Page) {
  return page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "null"), LAYOUT_KEY);
}

async function openWith(page: import("@playwright/test").Page, values: Record<string, string>) {
  await page.goto(hostUrl());
  await page.evaluate((entries) => {
    localStorage.clear();
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, values);
  await page.reload();
  await expect(page.locator("header.topbar")).toBeVisible();
}

test("starts in Chinese, and in English when the stored locale says so", async ({ page }) => {
  await page.goto(hostUrl());
  await expect(page.locator(".topbar-badge")).toHaveText("测试版");
  await expect(page.getByRole("button", { name: "资源管理器" })).toBeVisible();
  await openWith(page, { "brackwen.locale": "en-US" });
  await expect(page.locator(".topbar-badge")).toHaveText("Test build");
  await expect(page.getByRole("button", { name: "Explorer" })).toBeVisible();
});

test("the notification window skips the migrations; the main window runs them", async ({ page }) => {
  await page.goto(`${hostUrl()}?brackwenWindow=completion-toast`);
  await page.evaluate(() => {
    localStorage.clear();
    localStorage.setItem("brackwen.aiSettings", JSON.stringify({ mode: "byok", baseUrl: "https://api.example/v1", apiKey: "sk-e2e" }));
  });
  await page.reload();
  await expect(page.locator(".completion-toast-root")).toBeAttached();
  expect(await page.evaluate(() => localStorage.getItem("brackwen.configVersion"))).toBeNull();
  await page.goto(hostUrl());
  await expect(page.locator("header.topbar")).toBeVisible();
  expect(await page.evaluate(() => localStorage.getItem("brackwen.configVersion"))).toBe("1");
  expect(JSON.parse((await page.evaluate(() => localStorage.getItem("brackwen.aiSettings")))!)).toEqual({
    mode: "byok",
    baseUrl: "https://api.example/v1",
  });
});

test("backend errors reach the page unchanged and translate by exact text before prefix", async ({ page }) => {
  await page.goto(hostUrl());
  const reject = (contents: string) =>
    page.evaluate(
      (text) =>
        (window as unknown as { __BRACKWEN__: { invoke(cmd: string, args: object): Promise<unknown> } }).__BRACKWEN__
          .invoke("ai_write_models_config", { contents: text })
          .then(
          () => null,
          (error: unknown) => error,
        ),
      contents,
    );
  const empty = await reject("");
  expect(typeof empty).toBe("string");
  expect(localizeErrorText("zh-CN", empty as string)).toContain("providers.json 不能为空");
  const badMode = await reject('{"mode":"User_Key"}');
  expect(badMode).toBe("providers.json field `mode` is invalid");
  expect(localizeErrorText("zh-CN", badMode as string)).toBe("providers.json 字段 `mode` 无效");
});

test("dragging the side resizer sets --left-pane-width and storage, kept after reload", async ({ page }) => {
  await openWith(page, { "brackwen.locale": "en-US", [LAYOUT_KEY]: JSON.stringify({ version: 2, workbenchPanelMode: "editor" }) });
  const resizer = page.getByRole("separator", { name: "Resize side view" });
  const box = (await resizer.boundingBox())!;
  const startX = box.x + box.width / 2;
  await page.mouse.move(startX, box.y + 200);
  await page.mouse.down();
  await page.mouse.move(startX + 60, box.y + 200, { steps: 5 });
  await page.mouse.up();
  await expect.poll(async () => (await storedLayout(page))?.leftPaneWidth).toBe(320);
  const width = () =>
    page.locator("main.workbench").evaluate((element) => getComputedStyle(element).getPropertyValue("--left-pane-width").trim());
  expect(await width()).toBe("320px");
  await page.reload();
  expect(await width()).toBe("320px");
  expect((await page.locator(".file-tree-pane").boundingBox())!.width).toBeCloseTo(320, 0);
});

test("Ctrl+wheel zooms over the centre only and stops at 200 and 50", async ({ page }) => {
  await openWith(page, { "brackwen.locale": "en-US", [LAYOUT_KEY]: JSON.stringify({ version: 2, workbenchPanelMode: "editor" }) });
  const zoom = async () => (await storedLayout(page))?.editorZoomPercent ?? 100;
  const agent = (await page.locator(".ai-pane").boundingBox())!;
  await page.mouse.move(agent.x + 50, agent.y + 50);
  await page.keyboard.down("Control");
  await page.mouse.wheel(0, -100);
  await page.keyboard.up("Control");
  expect(await zoom()).toBe(100);
  const center = (await page.locator(".center-pane").boundingBox())!;
  await page.mouse.move(center.x + 100, center.y + 100);
  await page.keyboard.down("Control");
  for (let i = 0; i < 12; i++) await page.mouse.wheel(0, -100);
  await expect.poll(zoom).toBe(200);
  await expect(page.locator(".zoom-indicator")).toHaveText("200%");
  for (let i = 0; i < 16; i++) await page.mouse.wheel(0, 100);
  await page.keyboard.up("Control");
  await expect.poll(zoom).toBe(50);
});

test("Explorer toggles side-panels and agent-only; the transition attribute goes once settled", async ({ page }) => {
  await openWith(page, { "brackwen.locale": "en-US" });
  const workbench = page.locator("main.workbench");
  await expect(workbench).toHaveAttribute("data-panel-mode", "side-panels");
  await page.getByRole("button", { name: "Explorer" }).click();
  await expect(workbench).toHaveAttribute("data-panel-mode", "agent-only");
  await page.getByRole("button", { name: "Explorer" }).click();
  await expect(workbench).toHaveAttribute("data-panel-mode", "side-panels");
  await page.getByRole("button", { name: "Restore editor" }).click();
  await expect(workbench).toHaveAttribute("data-panel-mode", "editor");
  await page.getByRole("button", { name: "Open terminal panel" }).click();
  await page.getByRole("button", { name: "Hide editor and attach side panels" }).click();
  await expect(page.locator("html")).toHaveAttribute("data-workbench-panel-transition", "attach");
  await expect(workbench).toHaveAttribute("data-panel-mode", "side-panels");
  await expect(page.locator("html")).not.toHaveAttribute("data-workbench-panel-transition", /.*/, { timeout: 3000 });
});

test("Help, User Guide opens the guide address with the desktop's handler", async ({ page }) => {
  const opened = process.env.BRACKWEN_E2E_OPENED_ADDRESS!;
  rmSync(opened, { force: true });
  await openWith(page, { "brackwen.locale": "en-US" });
  await page.getByRole("button", { name: "Help" }).click();
  await page.getByRole("menuitem", { name: "User Guide" }).click();
  await expect
    .poll(() => (existsSync(opened) ? readFileSync(opened, "utf8") : ""), { timeout: 20_000 })
    .toBe("brackwen-e2e-site://guide.example/guide.html");
  await expect(page.getByRole("menu")).toHaveCount(0);
});

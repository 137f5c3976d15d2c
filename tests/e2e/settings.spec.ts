import { readFileSync, statSync, writeFileSync, mkdirSync } from "node:fs";
import path from "node:path";
import { crc32, deflateSync } from "node:zlib";
import type { Locator, Page } from "@playwright/test";
import { expect, mockScript, mockRequests, mockUrl, type PrivateHost, test, uniqueMarker } from "./fixtures";

// The settings panel, the provider editor and the user profile in Chromium,
// each test on a test host and user directory of its own, against the shared
// loopback mock provider (scripts and recorded requests keyed by a marker).

const providersFile = (host: PrivateHost) => path.join(host.userDir, "config", "providers.json");
const readProviders = (host: PrivateHost) => JSON.parse(readFileSync(providersFile(host), "utf8"));

/** Opens the interface in English on the private host. */
async function openInterface(page: Page, host: PrivateHost): Promise<void> {
  await page.addInitScript(() => {
    if (localStorage.getItem("brackwen.locale") === null) localStorage.setItem("brackwen.locale", "en-US");
  });
  await page.goto(host.url);
  await expect(page.locator("header.topbar")).toBeVisible();
}

async function openSettings(page: Page, section?: string): Promise<Locator> {
  await page.locator(".topbar-settings").click();
  const panel = page.getByRole("dialog", { name: "Settings" });
  await expect(panel).toBeVisible();
  if (section) await panel.getByRole("button", { name: section, exact: true }).click();
  return panel;
}

/** Lets the page handle what already reached it: a task and an animation frame. */
const settle = (page: Page) =>
  page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));

// A PNG written by hand (colour type 2, 8 bits), so that no picture file is needed.
function pngImage(width: number, height: number): Buffer {
  const stride = width * 3 + 1;
  const raw = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = y * stride + 1 + x * 3;
      raw[at] = (x * 255) / width;
      raw[at + 1] = (y * 255) / height;
      raw[at + 2] = ((x >> 5) + (y >> 5)) & 1 ? 200 : 60;
    }
  }
  const chunk = (type: string, data: Buffer) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([head, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

test("the settings button opens the IDE section; language and theme change at once", async ({ hostPage: page, privateHost }) => {
  await openInterface(page, privateHost);
  await openSettings(page);
  // Located by class: its accessible name changes with the language.
  const panel = page.locator(".settings-panel");
  await expect(panel.getByRole("button", { name: "IDE Settings" })).toHaveAttribute("aria-pressed", "true");
  await panel.getByRole("button", { name: "中文" }).click();
  await expect(panel.getByRole("button", { name: "IDE 设置" })).toBeVisible();
  await expect(page.locator(".topbar-badge")).toHaveText("测试版");
  await panel.getByRole("button", { name: "English" }).click();
  await expect(panel.getByRole("button", { name: "IDE Settings" })).toBeVisible();
  await panel.getByRole("button", { name: "Warm" }).click();
  await expect(page.locator("html")).toHaveAttribute("data-theme", "warm");
  expect(await page.evaluate(() => localStorage.getItem("brackwen.theme"))).toBe("warm");
  // The toggle closes the panel; Escape does too.
  await page.locator(".topbar-settings").click();
  await expect(panel).toBeHidden();
  await openSettings(page);
  await page.keyboard.press("Escape");
  await expect(panel).toBeHidden();
});

test.describe("provider and model editor", () => {
  test("fetches the mock's models, imports them, tests one, discards a stale test and saves", async ({
    hostPage: page,
    privateHost,
  }) => {
    const marker = uniqueMarker("provider");
    const alpha = `${marker}-alpha`;
    const beta = `${marker}-beta`;
    // A file with a member the interface does not know, in mode "local".
    mkdirSync(path.dirname(providersFile(privateHost)), { recursive: true });
    writeFileSync(
      providersFile(privateHost),
      JSON.stringify({
        e2eKeep: { planted: true },
        mode: "local",
        providers: [{ id: "local", name: "Local", baseUrl: "http://127.0.0.1:9/v1", models: [{ id: "m", apiModel: "local-model" }] }],
      }),
    );
    await mockScript({
      route: "models",
      times: 1,
      raw: {
        body: JSON.stringify({
          object: "list",
          data: [{ id: " gpt-4o " }, { id: "deepseek-chat" }, { id: alpha }, { id: "" }, { id: beta }, { id: alpha }, { id: "model-1" }],
        }),
      },
    });
    // Frames from the backend, to see a held reply arrive.
    const frames: string[] = [];
    page.on("websocket", (socket) => socket.on("framereceived", (frame) => frames.push(String(frame.payload))));
    await openInterface(page, privateHost);
    const panel = await openSettings(page, "AI Settings");
    await panel.getByRole("button", { name: "Add provider" }).click();
    const card = panel.getByRole("region", { name: "Provider 2" });
    await card.getByRole("button", { name: "Expand provider" }).click();
    const baseUrl = `${mockUrl()}/${marker}/v1`;
    await card.getByLabel("Base URL").fill(baseUrl);
    // The proxy and the headers are kept but not used yet.
    await expect(card.getByText("Saved, but not used by requests yet")).toHaveCount(2);
    await expect(card.getByRole("button", { name: "Fetch models" })).toBeDisabled();
    await card.getByLabel("API key").fill("sk-test");
    await card.getByRole("button", { name: "Fetch models" }).click();

    const dialog = page.getByRole("dialog", { name: "Fetch models from Provider 2" });
    await expect(dialog).toBeVisible();
    await expect(dialog.getByText("Fetched 5 models from /models. Select the models to add.")).toBeVisible();
    const option = (id: string) => dialog.locator(".model-import-option").filter({ has: page.getByText(id, { exact: true }) });
    await expect(option("model-1").getByRole("checkbox")).not.toBeChecked();
    await expect(option("model-1").getByRole("checkbox")).toBeDisabled();
    for (const id of ["gpt-4o", "deepseek-chat", alpha, beta]) await expect(option(id).getByRole("checkbox")).toBeChecked();
    await expect(dialog.getByText("4 selected")).toBeVisible();
    await expect(dialog.getByRole("alert")).toContainText("2 selected models did not match");
    const listed = await mockRequests(marker);
    expect(listed.map((request) => `${request.method} ${request.target}`)).toEqual([`GET /${marker}/v1/models`]);
    await dialog.getByRole("button", { name: "Add selected" }).click();
    await expect(dialog).toBeHidden();
    await expect(card.getByRole("status").first()).toHaveText("Added 4 models; 2 need manual parameter confirmation");
    for (const id of [alpha, beta]) {
      await expect(card.getByRole("region", { name: id }).getByRole("button", { name: "Collapse model" })).toBeVisible();
    }
    await expect(card.getByRole("region", { name: "GPT-4o" }).getByRole("button", { name: "Expand model" })).toBeVisible();

    // Test model: the mock answers the test request of this model.
    await mockScript({ route: "chat", when: `"${alpha}"`, times: 1, turn: { text: ["OK"] } });
    const alphaCard = card.getByRole("region", { name: alpha });
    await alphaCard.getByRole("button", { name: `Test model ${alpha}` }).click();
    await expect(alphaCard.getByRole("status")).toHaveText(`Model ${alpha} OK: Model test passed with HTTP 200`);

    // A reply that arrives after an edit is dropped.
    await mockScript({
      route: "chat",
      when: `"${beta}"`,
      times: 1,
      raw: { headDelayMs: 1500, body: JSON.stringify({ choices: [{ message: { role: "assistant", content: "late" } }] }) },
    });
    const passed = () => frames.filter((frame) => frame.includes("Model test passed with HTTP 200")).length;
    const passedBefore = passed();
    const betaCard = card.getByRole("region", { name: beta });
    await betaCard.getByRole("button", { name: `Test model ${beta}` }).click();
    await expect(betaCard.getByRole("status")).toHaveText(`Testing model ${beta}...`);
    await betaCard.getByLabel("Display name").fill("Beta renamed");
    await expect(page.locator(".settings-test-status")).toHaveCount(0);
    await expect.poll(passed, { timeout: 20_000 }).toBe(passedBefore + 1);
    await settle(page);
    await expect(page.locator(".settings-test-status")).toHaveCount(0);
    expect((await mockRequests(marker)).filter((request) => request.target.endsWith("/chat/completions"))).toHaveLength(2);

    // Save: the whole draft in mode "user_key", the planted member kept, owner-only.
    await panel.getByRole("button", { name: "Save", exact: true }).click();
    await expect(panel.locator(".settings-actions").getByRole("status")).toHaveText("Saved");
    await expect(page.locator(".status-message")).toHaveText("Model config saved");
    const file = readProviders(privateHost);
    expect(file.mode).toBe("user_key");
    expect(file.e2eKeep).toEqual({ planted: true });
    const saved = file.providers.find((provider: { name: string }) => provider.name === "Provider 2");
    expect(saved).toMatchObject({ baseUrl, auth: "sk-test", customHeaders: {}, proxyUrl: "" });
    expect(saved.models.map((model: { apiModel: string }) => model.apiModel)).toEqual(["model-1", "gpt-4o", "deepseek-chat", alpha, beta]);
    expect(saved.models.find((model: { apiModel: string }) => model.apiModel === beta).displayName).toBe("Beta renamed");
    expect(statSync(providersFile(privateHost)).mode & 0o777).toBe(0o600);
  });

  test("warns under the base URL when a key would go to another host over plain HTTP", async ({ hostPage: page, privateHost }) => {
    await openInterface(page, privateHost);
    const panel = await openSettings(page, "AI Settings");
    await panel.getByRole("button", { name: "Add provider" }).click();
    const card = panel.getByRole("region", { name: "Provider 2" });
    await card.getByRole("button", { name: "Expand provider" }).click();
    const warning = card.getByText("This address uses plain HTTP");
    await card.getByLabel("Base URL").fill("http://models.example.net/v1");
    await expect(warning).toHaveCount(0);
    await card.getByLabel("API key").fill("sk-test");
    await expect(warning).toBeVisible();
    await card.getByLabel("Base URL").fill("http://127.0.0.1:8080/v1");
    await expect(warning).toHaveCount(0);
    // Fetching with a base URL but no key sends nothing.
    await card.getByLabel("API key").fill("");
    await expect(card.getByRole("button", { name: "Fetch models" })).toBeDisabled();
  });
});

test("providers and models reorder by their handles, and a model never moves to another provider", async ({
  hostPage: page,
  privateHost,
}) => {
  await openInterface(page, privateHost);
  const panel = await openSettings(page, "AI Settings");
  await panel.getByRole("button", { name: "Add provider" }).click();
  const cards = panel.locator(".provider-card");
  const names = () => cards.evaluateAll((list) => list.map((card) => card.getAttribute("aria-label")));
  expect(await names()).toEqual(["DeepSeek", "Provider 2"]);
  const drag = async (handle: Locator, target: Locator, where: "top" | "bottom") => {
    const from = (await handle.boundingBox())!;
    const to = (await target.boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + to.width / 2, where === "top" ? to.y + 4 : to.y + to.height - 4, { steps: 8 });
    await page.mouse.up();
  };
  await drag(cards.nth(1).getByRole("button", { name: "Drag to reorder the provider" }), cards.nth(0), "top");
  await expect.poll(names).toEqual(["Provider 2", "DeepSeek"]);

  // Provider 2 gets a second model; both providers show their models.
  const second = panel.getByRole("region", { name: "Provider 2" });
  const first = panel.getByRole("region", { name: "DeepSeek" });
  await second.getByRole("button", { name: "Expand provider" }).click();
  await first.getByRole("button", { name: "Expand provider" }).click();
  await second.getByRole("button", { name: "Add model" }).click();
  const models = (card: Locator) => card.locator(".model-card").evaluateAll((list) => list.map((m) => m.getAttribute("aria-label")));
  expect(await models(second)).toEqual(["Model 1", "Model 2"]);
  const model2Handle = second.getByRole("region", { name: "Model 2" }).getByRole("button", { name: "Drag to reorder the model" });
  await drag(model2Handle, first.locator(".model-card").first(), "top");
  await settle(page);
  expect(await models(second)).toEqual(["Model 1", "Model 2"]);
  expect(await models(first)).toEqual(["deepseek-v4-pro"]);
  await drag(model2Handle, second.getByRole("region", { name: "Model 1" }), "top");
  await expect.poll(() => models(second)).toEqual(["Model 2", "Model 1"]);
  await expect(page.locator("html")).not.toHaveClass(/settings-order-pointer-dragging/);
});

test("the rules tab writes global_rules.md; a broker-only change is saved on close; the broker test fails", async ({
  hostPage: page,
  privateHost,
}) => {
  await openInterface(page, privateHost);
  const panel = await openSettings(page, "AI Settings");
  await panel.getByRole("tab", { name: "Rules & Memory Settings" }).click();
  const rules = panel.getByRole("textbox", { name: "Global rules text" });
  await expect(rules).toBeEnabled();
  await rules.fill("Be brief");
  await panel.getByRole("button", { name: "Save rules" }).click();
  await expect(panel.locator(".settings-actions").getByRole("status")).toHaveText("Saved");
  expect(readFileSync(path.join(privateHost.userDir, "rules", "global_rules.md"), "utf8")).toBe("Be brief\n");

  await panel.getByRole("button", { name: "Service Settings" }).click();
  await panel.getByRole("button", { name: "Test search service" }).click();
  await expect(panel.locator(".settings-broker").getByRole("status")).toContainText("Search service failed:");
  const before = readFileSync(providersFile(privateHost), "utf8");
  await panel.getByLabel("When to use it").selectOption("never");
  await panel.getByRole("button", { name: "Close settings" }).click();
  await expect(panel).toBeHidden();
  await expect.poll(() => readProviders(privateHost).webSearchBroker?.fallbackMode).toBe("never");
  expect(readFileSync(providersFile(privateHost), "utf8")).not.toBe(before);
  expect(readProviders(privateHost).mode).toBe("user_key");
});

test("a name-only change is dropped on close", async ({ hostPage: page, privateHost }) => {
  await openInterface(page, privateHost);
  const panel = await openSettings(page, "AI Settings");
  const before = readFileSync(providersFile(privateHost), "utf8");
  const card = panel.locator(".provider-card").first();
  await card.getByRole("button", { name: "Expand provider" }).click();
  await card.getByLabel("Name").fill("Renamed");
  await panel.getByRole("button", { name: "Close settings" }).click();
  await expect(panel).toBeHidden();
  await settle(page);
  expect(readFileSync(providersFile(privateHost), "utf8")).toBe(before);
  await openSettings(page, "AI Settings");
  await expect(page.locator(".provider-card").first()).not.toContainText("Renamed");
});

test("a move of 5 px within the long press leaves the panel in place", async ({ hostPage: page, privateHost }) => {
  await page.clock.install();
  await openInterface(page, privateHost);
  const panel = await openSettings(page);
  // Hold the page's clock still, so that only runFor moves it: on a loaded
  // machine the 50 ms long press must not fire between two pointer events.
  await page.clock.pauseAt(Date.now() + 1000);
  // Moves reach the page with the next frame: wait until it saw each one
  // before the held clock moves on.
  await page.evaluate(() => {
    addEventListener("pointermove", (event) => document.body.setAttribute("data-e2e-pointer", `${event.clientX},${event.clientY}`), true);
  });
  const moveTo = async (px: number, py: number) => {
    await page.mouse.move(px, py);
    await expect(page.locator("body")).toHaveAttribute("data-e2e-pointer", `${px},${py}`);
  };
  const start = (await panel.boundingBox())!;
  const nav = (await panel.locator(".settings-sections").boundingBox())!;
  // A point of the header that is not a button.
  const x = Math.round(nav.x + nav.width - 10);
  const y = Math.round(nav.y + nav.height / 2);
  await moveTo(x, y);
  await page.mouse.down();
  await moveTo(x + 5, y);
  await page.clock.runFor(100);
  await moveTo(x + 80, y - 20);
  await page.clock.runFor(50);
  await page.mouse.up();
  expect(await panel.boundingBox()).toEqual(start);

  // Held past the long press, the same gesture moves it.
  await moveTo(x, y);
  await page.mouse.down();
  await page.clock.runFor(60);
  await moveTo(x + 80, y - 20);
  await page.clock.runFor(50);
  await page.mouse.up();
  const moved = (await panel.boundingBox())!;
  expect(moved).toEqual({ ...start, x: start.x + 80, y: start.y - 20 });
});

test.describe("user profile", () => {
  test("a large PNG becomes an avatar within 512 KiB that shows after a reload", async ({ hostPage: page, privateHost }) => {
    await openInterface(page, privateHost);
    await page.getByRole("button", { name: "User menu" }).click();
    const menu = page.getByRole("menu", { name: "User menu" });
    await expect(menu).toContainText("Not signed in");
    await expect(menu.getByRole("menuitem", { name: "Set avatar" })).toBeVisible();
    await page.getByTestId("user-avatar-input").setInputFiles({ name: "photo.png", mimeType: "image/png", buffer: pngImage(2000, 1500) });
    const dialog = page.getByRole("dialog", { name: "Crop avatar" });
    // Reading a large picture takes a while on a loaded machine.
    await expect(dialog).toBeVisible({ timeout: 20_000 });
    await expect(menu).toBeHidden();
    const save = dialog.getByRole("button", { name: "Save avatar" });
    await expect(save).toBeEnabled();
    await save.click();
    await expect(dialog).toBeHidden({ timeout: 30_000 });
    await expect(page.locator(".status-message")).toHaveText("User avatar updated");
    await expect(menu).toBeVisible();
    const profile = JSON.parse(readFileSync(path.join(privateHost.userDir, "config", "user_profile.json"), "utf8"));
    const match = /^data:(image\/[a-z]+);base64,(.+)$/.exec(profile.avatarDataUrl);
    expect(match).not.toBeNull();
    expect(Buffer.from(match![2], "base64").length).toBeLessThanOrEqual(524_288);
    expect(profile.updatedAt).toBeGreaterThan(0);
    test.info().annotations.push({ type: "avatar media type", description: match![1] });
    await page.reload();
    await expect(page.locator(".topbar-user-button img.user-avatar")).toHaveAttribute("src", profile.avatarDataUrl);
  });

  test("a BMP picture is refused and no file is written", async ({ hostPage: page, privateHost }) => {
    await openInterface(page, privateHost);
    await page.getByRole("button", { name: "User menu" }).click();
    await page.getByTestId("user-avatar-input").setInputFiles({ name: "anim.bmp", mimeType: "image/bmp", buffer: Buffer.from("BM") });
    const text = "Choose a PNG, JPG, WebP, or GIF image up to 512 KiB";
    await expect(page.locator(".status-message")).toHaveText(text);
    await expect(page.getByRole("menu", { name: "User menu" }).getByRole("status")).toHaveText(text);
    await expect(page.getByRole("dialog", { name: "Crop avatar" })).toHaveCount(0);
    expect(() => statSync(path.join(privateHost.userDir, "config", "user_profile.json"))).toThrow();
  });
});

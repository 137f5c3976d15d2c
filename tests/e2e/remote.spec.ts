import { mkdtempSync, readFileSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import { certifyMockTools, expect, mockProvidersFile, mockScript, mockUrl, type PrivateHost, stalledChatTurn, uniqueMarker, workspaceTest as test, writeProviders } from "./fixtures";
import { type Frame, Service } from "./remote-service";

const PASSWORD = "e2e-Secret-Pa55";

// The remote-agent client on a private test host against the remote-agent
// mock: the scripted HTTP server's program running the service script, its
// WebSocket answering sign-in by frame type, and frames pushed and read
// through its control routes. Turns run against the shared mock provider.

/** Stores a remote-agent configuration once (a reload keeps what the page stored since). */
async function configure(page: Page, serverUrl: string): Promise<void> {
  await page.addInitScript((url) => {
    localStorage.setItem("brackwen.locale", "en-US");
    if (!localStorage.getItem("brackwen.remoteAgent")) {
      localStorage.setItem("brackwen.remoteAgent", JSON.stringify({ enabled: false, useCustomServer: true, serverUrl: url, username: "alice" }));
    }
  }, serverUrl);
}

async function openAccountForm(page: Page): Promise<void> {
  await page.locator(".topbar-user-button").click();
  await page.locator(".user-menu-sign-in").click();
  await expect(page.locator(".settings-remote-account")).toBeVisible();
}

async function signIn(page: Page, host: PrivateHost): Promise<void> {
  await page.goto(host.url);
  await expect(page.locator(".agent-pane")).toHaveAttribute("data-session-state", "ready");
  await openAccountForm(page);
  await page.locator('input[name="remote-password"]').fill(PASSWORD);
  await page.locator(".settings-remote-submit").click();
}

const statusText = (page: Page) => page.locator(".settings-remote-status");

let service: Service | null = null;
test.afterEach(async () => {
  await service?.stop();
  service = null;
});

test("sign-in sends auth, registers and asks for the profile; the password never reaches storage", async ({ hostPage: page, privateHost }) => {
  service = await Service.start();
  await configure(page, service.wsUrl);
  await signIn(page, privateHost);
  const [auth] = await service.waitFor("auth");
  expect(auth).toMatchObject({ role: "pc", username: "alice", password: PASSWORD, deviceName: "Brackwen PC" });
  await service.waitFor("pc.register");
  await service.waitFor("profile.get");
  const types = (await service.received()).map((frame) => frame.type);
  expect(types.slice(0, 3)).toEqual(["auth", "pc.register", "profile.get"]);
  await expect(statusText(page)).toContainText("Remote service connected");

  const stored = await page.evaluate(() => Object.keys(localStorage).map((key) => `${key}=${localStorage.getItem(key)}`).join("\n"));
  expect(stored).not.toContain(PASSWORD);
  expect(stored).toContain("trust-e2e-token");

  await page.reload();
  await expect(page.locator(".agent-pane")).toHaveAttribute("data-session-state", "ready");
  await openAccountForm(page);
  await expect(statusText(page)).toContainText("Remote Agent password is required");
  // The stored trust token goes with the next sign-in.
  await page.locator('input[name="remote-password"]').fill(PASSWORD);
  await page.locator(".settings-remote-submit").click();
  await service.waitFor("auth", 2);
  const auths = await service.waitFor("auth", 2);
  expect(auths[1]).toMatchObject({ deviceTrustToken: "trust-e2e-token" });
});

test("a command for the open workspace runs a turn and is reported; a busy session and a cancel are answered", async ({
  hostPage: page,
  privateHost,
  workspaceDir,
}) => {
  writeProviders(privateHost);
  certifyMockTools(privateHost);
  service = await Service.start();
  await configure(page, service.wsUrl);
  await signIn(page, privateHost);
  const [register] = await service.waitFor("pc.register");
  const workspaces = register.workspaces as { id: string; path: string; current: boolean }[];
  const open = workspaces.find((item) => item.current);
  expect(open?.path).toBe(realpathSync(workspaceDir));

  const marker = uniqueMarker("remote");
  await mockScript({ route: "any", when: marker, turn: { text: ["Remote ", "answer"] } });
  await service.push({ type: "pc.command", requestId: "r1", workspaceId: open!.id, text: `run ${marker}` });
  const statuses = (id: string) => (frame: Frame) => frame.requestId === id;
  await service.waitFor("pc.command_status", 2, statuses("r1"));
  const r1 = (await service.received()).filter((frame) => frame.type === "pc.command_status" && frame.requestId === "r1");
  expect(r1.map((frame) => [frame.status, frame.message])).toEqual([
    ["accepted", "Command accepted by Brackwen Agent"],
    ["completed", "Remote answer"],
  ]);
  await expect(page.locator(".agent-message.assistant").last().locator(".agent-message-body")).toHaveText("Remote answer");

  const stalled = uniqueMarker("remote-stall");
  await mockScript(stalledChatTurn(stalled, "Partial"));
  await service.push({ type: "pc.command", requestId: "r2", workspaceId: open!.id, text: `stall ${stalled}` });
  await service.waitFor("pc.command_status", 1, statuses("r2"));
  await expect(page.locator(".agent-message.assistant").last()).toHaveAttribute("data-status", "streaming");
  await service.push({ type: "pc.command", requestId: "r3", workspaceId: open!.id, text: "second" });
  const [busy] = await service.waitFor("pc.command_status", 1, statuses("r3"));
  expect(busy).toMatchObject({ status: "failed", message: "Brackwen Agent is busy or unavailable" });
  await service.push({ type: "pc.command_cancel", requestId: "r2", workspaceId: open!.id, sessionId: "" });
  const r2 = await service.waitFor("pc.command_status", 2, statuses("r2"));
  expect(r2.map((frame) => frame.status)).toEqual(["accepted", "cancelled"]);
  await expect(page.locator(".agent-message.assistant").last()).toHaveAttribute("data-status", "cancelled");
});

test("a stale model update is refused and a valid one reaches providers.json", async ({ hostPage: page, privateHost }) => {
  const providers = mockProvidersFile(`${mockUrl()}/v1`);
  providers.providers[0].models = [{ id: "mock-model", apiModel: "mock-model", reasoningOptions: ["low", "high"] } as { id: string; apiModel: string }];
  writeProviders(privateHost, providers);
  service = await Service.start();
  await configure(page, service.wsUrl);
  await signIn(page, privateHost);
  const [register] = await service.waitFor("pc.register");
  const workspaceId = (register.workspaces as { id: string }[])[0].id;
  await service.push({ type: "pc.model_config.get", requestId: "g1", workspaceId });
  const [state] = await service.waitFor("pc.model_config.state");
  const config = state.config as { revision: string; selectedProviderId: string; selectedModelId: string; providers: { models: { reasoningOptions: string[] }[] }[] };
  const providersPath = path.join(privateHost.userDir, "config", "providers.json");
  const before = readFileSync(providersPath, "utf8");
  expect(config.providers[0].models[0].reasoningOptions).toEqual(["low", "high"]);
  const effort = "low";
  const update = { selectedProviderId: config.selectedProviderId, selectedModelId: config.selectedModelId, reasoningEffort: effort };

  await service.push({ type: "pc.model_config.update", requestId: "u1", workspaceId, update: { ...update, revision: "00000000" } });
  const [stale] = await service.waitFor("pc.model_config.result", 1, (frame) => frame.requestId === "u1");
  expect(stale).toMatchObject({ ok: false, message: "Model configuration changed on the desktop" });
  expect(readFileSync(providersPath, "utf8")).toBe(before);

  await service.push({ type: "pc.model_config.update", requestId: "u2", workspaceId, update: { ...update, revision: config.revision } });
  const [applied] = await service.waitFor("pc.model_config.result", 1, (frame) => frame.requestId === "u2");
  expect(applied).toMatchObject({ ok: true, message: "Desktop model configuration updated" });
  await expect.poll(() => JSON.parse(readFileSync(providersPath, "utf8")).reasoningEffort).toBe(effort);
});

test("a newer profile from the service rewrites user_profile.json", async ({ hostPage: page, privateHost }) => {
  const avatar = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  service = await Service.start({
    auth: [{ type: "auth.ok", registered: false }],
    "profile.get": [{ type: "profile.state", profile: { avatarDataUrl: avatar, updatedAt: 4102444800000 } }],
  });
  await configure(page, service.wsUrl);
  await signIn(page, privateHost);
  const profilePath = path.join(privateHost.userDir, "config", "user_profile.json");
  await expect.poll(() => {
    try {
      return JSON.parse(readFileSync(profilePath, "utf8")).avatarDataUrl;
    } catch {
      return null;
    }
  }).toBe(avatar);
});

test("sign-in failures: auth_failed stops, a close after sign-in reconnects after 3 s", async ({ hostPage: page, privateHost }) => {
  service = await Service.start({ auth: [{ type: "error", code: "auth_failed", message: "bad password" }] });
  await page.clock.install();
  await configure(page, service.wsUrl);
  await signIn(page, privateHost);
  await service.waitFor("auth");
  await expect(statusText(page)).toContainText("Sign-in failed");
  await page.clock.runFor(10_000);
  expect(await service.sessions()).toBe(1);
  await service.stop();

  service = await Service.start();
  await page.evaluate(
    (url) => localStorage.setItem("brackwen.remoteAgent", JSON.stringify({ enabled: false, useCustomServer: true, serverUrl: url, username: "alice" })),
    service.wsUrl,
  );
  await signIn(page, privateHost);
  await service.waitFor("pc.register");
  await service.closeSockets();
  await expect(statusText(page)).toContainText("Remote Agent disconnected");
  // The page's clock also runs by itself, so the exact 3 s is left to the unit tests.
  await page.clock.runFor(3_100);
  await expect.poll(() => service!.sessions()).toBe(2);
  await service.waitFor("auth", 2);
});

test("a plain address off this computer opens no socket", async ({ hostPage: page, privateHost }) => {
  await page.addInitScript(() => {
    const Native = window.WebSocket;
    (window as unknown as { remoteSockets: string[] }).remoteSockets = [];
    window.WebSocket = class extends Native {
      constructor(url: string | URL, protocols?: string | string[]) {
        if (!String(url).includes("__ipc")) (window as unknown as { remoteSockets: string[] }).remoteSockets.push(String(url));
        super(url, protocols);
      }
    };
  });
  await configure(page, "ws://example.invalid/ws");
  await signIn(page, privateHost);
  await expect(statusText(page)).toContainText("Remote Agent address must use wss:// (ws:// only on this computer)");
  expect(await page.evaluate(() => (window as unknown as { remoteSockets: string[] }).remoteSockets)).toEqual([]);
});

test("a command for a recent workspace that is not open opens it and then runs", async ({ hostPage: page, privateHost, workspaceDir }) => {
  writeProviders(privateHost);
  certifyMockTools(privateHost);
  const other = realpathSync(mkdtempSync(path.join(tmpdir(), "brackwen-e2e-remote-other-")));
  try {
    service = await Service.start();
    await configure(page, service.wsUrl);
    await page.addInitScript((dir) => {
      if (!localStorage.getItem("e2e.recentPlanted")) {
        localStorage.setItem("e2e.recentPlanted", "1");
        const key = "brackwen.recentWorkspaces";
        const list = JSON.parse(localStorage.getItem(key) ?? "[]") as string[];
        localStorage.setItem(key, JSON.stringify([dir, ...list.filter((item) => item !== dir)]));
      }
    }, other);
    await signIn(page, privateHost);
    const registered = await service.waitFor("pc.register", 1, (frame) =>
      (frame.workspaces as { path: string }[]).some((item) => item.path === other),
    );
    const target = (registered.at(-1)!.workspaces as { id: string; path: string; current: boolean }[]).find((item) => item.path === other)!;
    expect(target.current).toBe(false);
    const marker = uniqueMarker("remote-open");
    await mockScript({ route: "any", when: marker, turn: { text: ["Opened and ran"] } });
    await service.push({ type: "pc.command", requestId: "o1", workspaceId: target.id, text: `go ${marker}` });
    const done = await service.waitFor("pc.command_status", 2, (frame) => frame.requestId === "o1");
    expect(done.map((frame) => frame.status)).toEqual(["accepted", "completed"]);
    void workspaceDir;
  } finally {
    rmSync(other, { recursive: true, force: true });
  }
});

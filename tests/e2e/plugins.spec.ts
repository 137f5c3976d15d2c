import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";

import { answerConfirms, expect, invokeResult, test as base } from "./fixtures";
import {
  catalogDocument,
  catalogEnvironment,
  catalogRoutes,
  demoToolsManifest,
  PNG_ICON,
  type Route,
  type ScriptedServer,
  sha256,
  startScriptedServer,
  TOOLS_SVG,
  writePluginFolder,
  zipPlugin,
} from "./plugin-catalog";
import { stopProcess } from "./test-host";

// The plugin manager in the interface of a test host of each test's own,
// whose plugin catalogue is the scripted HTTP server's program: searching,
// installing from the catalogue and from a package, the editor views and
// their configuration, and plugin icons under the page policy.

type Catalog = { server: ScriptedServer; dir: string; demoPackage: string };
type Variant = "panel" | "delayed" | "bridge";

function buildCatalog(dir: string, variant: Variant): { routes: Route[]; demoPackage: string } {
  const sources = path.join(dir, "sources");
  if (variant === "bridge") {
    // demo.tools 1.0.0 for the first three document requests (search, install, search), 1.1.0 afterwards.
    const skill = (version: string) =>
      writePluginFolder(
        path.join(sources, version),
        "demo.tools",
        { id: "demo.tools", name: "demo.tools", version, publisher: "tests", contributes: { skills: [{ id: "helper", name: "helper", path: "skills/helper" }] } },
        { "skills/helper/SKILL.md": "Use helper.\n" },
      );
    const v100 = zipPlugin(skill("1.0.0"), path.join(dir, "demo.tools-1.0.0.bwex"));
    const v110 = zipPlugin(skill("1.1.0"), path.join(dir, "demo.tools-1.1.0.bwex"));
    const document = (version: string, file: string) => catalogDocument([{ id: "demo.tools", version, sha256: sha256(file) }]);
    return {
      demoPackage: v100,
      routes: [
        { method: "GET", path: "/plugins/catalog\\.json", json: document("1.0.0", v100), times: 3 },
        { method: "GET", path: "/plugins/catalog\\.json", json: document("1.1.0", v110) },
        { method: "GET", path: "/plugins/packages/demo\\.tools\\.bwex", bodyFile: v100, times: 1 },
        { method: "GET", path: "/plugins/packages/demo\\.tools\\.bwex", bodyFile: v110 },
      ],
    };
  }
  const demo = writePluginFolder(sources, "demo.tools", demoToolsManifest(), { "icons/tools.svg": TOOLS_SVG });
  const demoPackage = zipPlugin(demo, path.join(dir, "demo.tools.bwex"));
  const bad = writePluginFolder(sources, "bad.sum", { id: "bad.sum", name: "Bad Sum", version: "1.0.0" });
  const badPackage = zipPlugin(bad, path.join(dir, "bad.sum.bwex"));
  const png = path.join(dir, "demo.png");
  writeFileSync(png, PNG_ICON);
  const document = catalogDocument([
    { id: "demo.tools", name: "Demo Tools", version: "1.0.0", sha256: sha256(demoPackage), iconUrl: "icons/demo.png" },
    { id: "bad.sum", name: "Bad Sum", version: "1.0.0", sha256: "0".repeat(64), iconUrl: "icons/missing.png" },
  ]);
  // The first document request of the delayed variant answers 2.5 s late.
  const delayed: Route[] =
    variant === "delayed" ? [{ method: "GET", path: "/plugins/catalog\\.json", json: document, times: 1, pieces: 2, pieceDelayMs: 2500 }] : [];
  return { demoPackage, routes: catalogRoutes(document, { "demo.tools": demoPackage, "bad.sum": badPackage }, { "demo.png": png }, delayed) };
}

const test = base.extend<{ variant: Variant; catalog: Catalog }>({
  variant: ["panel", { option: true }],
  catalog: async ({ variant }, use) => {
    const dir = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-catalog-"));
    try {
      const { routes, demoPackage } = buildCatalog(dir, variant);
      const server = await startScriptedServer(dir, routes);
      try {
        await use({ server, dir, demoPackage });
      } finally {
        await stopProcess(server.child);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  },
  privateHostOptions: async ({ catalog }, use) => {
    await use({ env: catalogEnvironment(catalog.server) });
  },
});

async function openApp(page: Page, url: string): Promise<void> {
  await page.addInitScript(() => localStorage.setItem("brackwen.locale", "en-US"));
  await page.goto(url);
  await page.waitForFunction(() => typeof window.__BRACKWEN__ === "object");
  await expect(page.getByRole("navigation", { name: "Activity bar" }).or(page.locator(".activity-bar"))).toBeVisible();
}

const pluginsButton = (page: Page) => page.locator(".activity-bar").getByRole("button", { name: "Plugins", exact: true });
const catalogCard = (page: Page, id: string) => page.locator(`[data-testid=plugin-catalog-list] [data-plugin-id="${id}"]`);
const installedCard = (page: Page, id: string) => page.locator(`[data-testid=installed-plugin-list] [data-plugin-id="${id}"]`);
/**
 * The page's catalogue searches as its bridge socket carries them: each
 * search's query, and the text of its reply once that has reached the page.
 */
function watchCatalogSearches(page: Page): Map<number, { query: string; reply?: string }> {
  const searches = new Map<number, { query: string; reply?: string }>();
  const parse = (payload: string | Buffer): unknown => {
    try {
      return JSON.parse(payload.toString());
    } catch {
      return null;
    }
  };
  page.on("websocket", (socket) => {
    socket.on("framesent", ({ payload }) => {
      const message = parse(payload) as { t?: string; id?: number; cmd?: string; args?: { query?: string } } | null;
      if (message?.t === "invoke" && message.cmd === "search_plugin_catalog" && typeof message.id === "number") {
        searches.set(message.id, { query: String(message.args?.query) });
      }
    });
    socket.on("framereceived", ({ payload }) => {
      const batch = parse(payload);
      if (!Array.isArray(batch)) return;
      for (const message of batch as { t?: string; id?: number; v?: unknown }[]) {
        const search = message?.t === "reply" && typeof message.id === "number" ? searches.get(message.id) : undefined;
        if (search) search.reply = JSON.stringify(message.v);
      }
    });
  });
  return searches;
}

const catalogRequests = async (server: ScriptedServer) => (await server.requests()).filter((request) => request.path === "/plugins/catalog.json").length;

test.describe("plugin manager panel", () => {
  test.describe("delayed search", () => {
    test.use({ variant: "delayed" });
    test("typing searches once after the last key and a late earlier reply is dropped", async ({ hostPage: page, privateHost, catalog }) => {
      const searches = watchCatalogSearches(page);
      await openApp(page, privateHost.url);
      await pluginsButton(page).click();
      // The first search, with the empty text, is held by the server.
      await expect.poll(() => catalogRequests(catalog.server)).toBe(1);
      await page.getByPlaceholder("Search Brackwen plugins").pressSequentially("demo", { delay: 40 });
      await expect(catalogCard(page, "demo.tools")).toBeVisible();
      await expect(catalogCard(page, "bad.sum")).toHaveCount(0);
      expect(await catalogRequests(catalog.server)).toBe(2);
      // The held reply to the first search, with all rows, reaches the page...
      const heldReply = () => [...searches.values()].find((search) => search.query === "")?.reply;
      await expect.poll(heldReply, { timeout: 10_000 }).toContain('"bad.sum"');
      // ...and once the page has taken it in (the reply to a later command
      // comes after it on the same socket) and drawn what it set, the list
      // still shows the newer search's rows.
      expect(await invokeResult(page, "startup_workspace_path")).toMatchObject({ ok: true });
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
      await expect(catalogCard(page, "bad.sum")).toHaveCount(0);
      await expect(catalogCard(page, "demo.tools")).toBeVisible();
      expect(await catalogRequests(catalog.server)).toBe(2);
    });
  });

  test("catalogue install, checksum failure and catalogue icons", async ({ hostPage: page, privateHost }) => {
    const violations: string[] = [];
    page.on("console", (message) => {
      if (/Content Security Policy/i.test(message.text())) violations.push(message.text());
    });
    await openApp(page, privateHost.url);
    await pluginsButton(page).click();
    await expect(catalogCard(page, "demo.tools")).toBeVisible();
    // The served icon loads under the page policy; the 404 one falls back to the puzzle icon.
    const icon = catalogCard(page, "demo.tools").locator("img.plugin-icon");
    await expect.poll(() => icon.evaluate((image: HTMLImageElement) => image.complete && image.naturalWidth)).toBeGreaterThan(0);
    await expect(catalogCard(page, "bad.sum").getByTestId("plugin-puzzle-icon")).toBeVisible();

    await catalogCard(page, "demo.tools").getByRole("button", { name: "Install" }).click();
    await expect(catalogCard(page, "demo.tools").getByText("Installed", { exact: true })).toBeVisible();
    await expect(page.locator(".status-message")).toHaveText("Plugin installed");

    await catalogCard(page, "bad.sum").getByRole("button", { name: "Install" }).click();
    await expect(page.locator(".plugin-error")).toContainText("Plugin package checksum mismatch: expected 0000");
    await expect(page.locator(".status-message")).toHaveText("Plugin operation failed");
    await expect(catalogCard(page, "demo.tools")).toBeVisible();
    await expect(catalogCard(page, "bad.sum").getByRole("button", { name: "Install" })).toBeVisible();
    expect(violations).toEqual([]);
  });

  test("a package installs through the picker and uninstalls after the confirmation", async ({ hostPage: page, privateHost, catalog }) => {
    await openApp(page, privateHost.url);
    await pluginsButton(page).click();
    await page.getByRole("tab", { name: "Installed" }).click();
    await invokeResult(page, "test_queue_dialog_answer", { answer: catalog.demoPackage });
    await page.getByRole("button", { name: "Install plugin package" }).click();
    await expect(installedCard(page, "demo.tools")).toBeVisible();
    await expect(page.locator(".status-message")).toHaveText("Plugin installed");
    // The plugin's container joins the activity bar, its icon as an image.
    await expect(page.locator(".activity-bar").getByRole("button", { name: "Demo Tools" }).locator("img")).toHaveAttribute("src", /^data:image\/svg\+xml/);

    // The first question is refused, the second confirmed.
    const questions: string[] = answerConfirms(page, () => questions.length > 1);
    await installedCard(page, "demo.tools").getByRole("button", { name: "Uninstall" }).click();
    await expect.poll(() => questions).toEqual(['Uninstall the plugin "Demo Tools"?']);
    await expect(installedCard(page, "demo.tools")).toBeVisible();

    await installedCard(page, "demo.tools").getByRole("button", { name: "Uninstall" }).click();
    await expect(installedCard(page, "demo.tools")).toHaveCount(0);
    await expect(page.locator(".status-message")).toHaveText("Plugin uninstalled");
    await expect(page.locator(".activity-bar").getByRole("button", { name: "Demo Tools" })).toHaveCount(0);
  });

  test("editor view: the value survives a reload, Reset restores the default, disabling closes the tab", async ({ hostPage: page, privateHost, catalog }) => {
    await openApp(page, privateHost.url);
    const installed = await invokeResult(page, "install_plugin", { sourcePath: catalog.demoPackage });
    expect(installed.ok, JSON.stringify(installed)).toBe(true);
    await page.reload();
    const openView = async () => {
      await pluginsButton(page).click();
      await page.getByRole("tab", { name: "Installed" }).click();
      await installedCard(page, "demo.tools").getByRole("button", { name: "Open in editor" }).click();
      await expect(page.locator(".plugin-editor-pane h2")).toHaveText("Demo settings");
    };
    await openView();
    await expect(page.locator(".status-message")).toHaveText("Opened plugin view: Demo settings");
    await expect(page.locator(".plugin-editor-pane")).toContainText('Provided by plugin "Demo Tools"');
    const level = page.locator(".plugin-editor-pane [data-property=level] input");
    await expect(level).toHaveValue("2");
    await level.fill("7");
    await page.locator(".plugin-editor-pane [data-property=mode] select").selectOption("slow");

    await page.reload();
    await openView();
    await expect(level).toHaveValue("7");
    await expect(page.locator(".plugin-editor-pane [data-property=mode] select")).toHaveValue("slow");
    await page.locator(".plugin-editor-pane").getByRole("button", { name: "Reset" }).click();
    await expect(level).toHaveValue("2");
    await expect(page.locator(".plugin-editor-pane [data-property=mode] select")).toHaveValue("fast");

    // The plugin's container panel edits the same values.
    await page.locator(".activity-bar").getByRole("button", { name: "Demo Tools" }).click();
    await expect(page.locator(".plugin-contribution-panel [data-property=level] input")).toHaveValue("2");

    await pluginsButton(page).click();
    await page.getByRole("tab", { name: "Installed" }).click();
    await installedCard(page, "demo.tools").getByRole("switch", { name: "Disable plugin" }).click({ force: true });
    await expect(page.locator(".status-message")).toHaveText("Plugin disabled");
    await expect(page.locator(".plugin-editor-pane")).toHaveCount(0);
    await expect(page.getByRole("tab", { name: /Demo settings/ })).toHaveCount(0);
  });

  test("an SVG icon with an onload attribute shows as an image and runs nothing", async ({ hostPage: page, privateHost, catalog }) => {
    // The backend's icon check looks for " onload=" after a blank; these two spellings pass it.
    const slash = '<svg/onload="window.top.__iconRan=1" xmlns="http://www.w3.org/2000/svg"><rect width="16" height="16"/></svg>';
    const tab = '<svg xmlns="http://www.w3.org/2000/svg"\tonload="window.top.__iconRan=2" width="16" height="16"><rect width="16" height="16" fill="#c00"/></svg>';
    const folder = writePluginFolder(
      path.join(catalog.dir, "sources"),
      "icon.probe",
      {
        id: "icon.probe",
        name: "Icon Probe",
        version: "1.0.0",
        contributes: {
          activityBar: [
            { id: "tab", title: "Probe Tab", icon: "icons/tab.svg" },
            { id: "slash", title: "Probe Slash", icon: "icons/slash.svg" },
          ],
        },
      },
      { "icons/slash.svg": slash, "icons/tab.svg": tab },
    );
    await openApp(page, privateHost.url);
    const installed = await invokeResult(page, "install_plugin", { sourcePath: folder });
    expect(installed.ok).toBe(true);
    const probe = (installed.value as { id: string; activityBarIcons: Record<string, string> }[]).find((item) => item.id === "icon.probe");
    expect(Object.keys(probe?.activityBarIcons ?? {}).sort()).toEqual(["slash", "tab"]);
    await page.reload();

    const tabIcon = page.locator(".activity-bar").getByRole("button", { name: "Probe Tab" }).locator("img");
    await expect.poll(() => tabIcon.evaluate((image: HTMLImageElement) => image.complete && image.naturalWidth)).toBeGreaterThan(0);
    await expect(page.locator(".activity-bar").getByRole("button", { name: "Probe Slash" }).locator("img")).toHaveAttribute("src", /^data:image\/svg\+xml/);
    await pluginsButton(page).click();
    await page.getByRole("tab", { name: "Installed" }).click();
    const cardIcon = installedCard(page, "icon.probe").locator("img.plugin-icon");
    await expect.poll(() => cardIcon.evaluate((image: HTMLImageElement) => image.complete && image.naturalWidth)).toBeGreaterThan(0);
    expect(await page.evaluate(() => (window as unknown as { __iconRan?: number }).__iconRan)).toBeUndefined();
    expect(await page.locator("svg[onload]").count()).toBe(0);
  });
});

test.describe("catalogue commands through the bridge", () => {
  test.use({ variant: "bridge" });
  test("search, install, update and a disabled plugin kept disabled", async ({ hostPage: page, privateHost }) => {
    await openApp(page, privateHost.url);
    const invoke = async (cmd: string, args?: unknown) => {
      const answer = await invokeResult(page, cmd, args);
      expect(answer.ok, JSON.stringify(answer)).toBe(true);
      return answer.value as Record<string, unknown>[];
    };
    const states = (items: Record<string, unknown>[]) => items.map((item) => [item.id, item.state, item.installedVersion ?? null]);
    const row = (items: Record<string, unknown>[]) => {
      const item = items.find((entry) => entry.id === "demo.tools");
      return item ? [item.source, item.version, item.enabled] : null;
    };

    expect(states(await invoke("search_plugin_catalog", { query: "DEMO " }))).toEqual([["demo.tools", "notInstalled", null]]);
    expect(row(await invoke("install_catalog_plugin", { pluginId: "demo.tools" }))).toEqual(["user", "1.0.0", true]);
    expect(existsSync(path.join(privateHost.userDir, "skills", "plugin.demo.tools__helper", "SKILL.md"))).toBe(true);
    expect(row(await invoke("list_plugins"))).toEqual(["user", "1.0.0", true]);
    expect(states(await invoke("search_plugin_catalog", { query: "demo" }))).toEqual([["demo.tools", "installed", "1.0.0"]]);
    // The server now offers 1.1.0.
    expect(states(await invoke("search_plugin_catalog", { query: "" }))).toEqual([["demo.tools", "updateAvailable", "1.0.0"]]);
    await invoke("set_plugin_enabled", { pluginId: "demo.tools", enabled: false });
    expect(row(await invoke("install_catalog_plugin", { pluginId: "demo.tools" }))).toEqual(["user", "1.1.0", false]);
    expect(states(await invoke("search_plugin_catalog", { query: "demo" }))).toEqual([["demo.tools", "installed", "1.1.0"]]);
    expect(row(await invoke("list_plugins"))).toEqual(["user", "1.1.0", false]);
  });
});

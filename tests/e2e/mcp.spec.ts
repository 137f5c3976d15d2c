import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";

import { answerConfirms, expect, test as base } from "./fixtures";
import { catalogEnvironment, type ScriptedServer, startScriptedServer } from "./plugin-catalog";
import { stopProcess } from "./test-host";

// The MCP tab of the plugin manager against a test host of each test's own
// whose MCP registry is the scripted HTTP server's program.

const test = base.extend<{ registry: ScriptedServer }>({
  registry: async ({}, use) => {
    const dir = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-mcp-panel-"));
    try {
      const server = await startScriptedServer(dir, []);
      try {
        await use(server);
      } finally {
        await stopProcess(server.child);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  },
  privateHostOptions: async ({ registry }, use) => {
    await use({ env: catalogEnvironment(registry) });
  },
});

async function openMcpTab(page: Page, url: string): Promise<void> {
  await page.addInitScript(() => localStorage.setItem("brackwen.locale", "en-US"));
  await page.goto(url);
  await page.waitForFunction(() => typeof window.__BRACKWEN__ === "object");
  await page.locator(".activity-bar").getByRole("button", { name: "Plugins", exact: true }).click();
  await page.getByRole("tab", { name: "MCP Servers" }).click();
}

const server = (page: Page, name: string) => page.locator(`[data-mcp-server="${name}"]`);
const result = (page: Page, name: string) => page.locator(`[data-mcp-result="${name}"]`);
const status = (page: Page) => page.locator(".status-message");

test.describe("MCP servers panel", () => {
  test("add manually, switch and remove", async ({ hostPage: page, privateHost }) => {
    await openMcpTab(page, privateHost.url);
    await expect(page.getByText("No MCP servers configured yet")).toBeVisible();
    await page.getByRole("button", { name: "Add manually" }).click();
    const form = page.locator(".mcp-manual-form");
    // A blank field after trimming sends nothing.
    await form.getByPlaceholder("My MCP server").fill("   ");
    await form.getByPlaceholder("https://mcp.example.com/mcp").fill("http://localhost:3000/mcp");
    await form.getByRole("button", { name: "Add server" }).click();
    await expect(form).toBeVisible();
    await expect(server(page, "Local tools")).toHaveCount(0);

    await form.getByPlaceholder("My MCP server").fill("Local tools");
    await form.getByRole("button", { name: "Add server" }).click();
    await expect(server(page, "Local tools")).toBeVisible();
    await expect(form).toHaveCount(0);
    await expect(status(page)).toHaveText("MCP server added");
    await expect(server(page, "Local tools")).toContainText("Manual configuration");
    await expect(server(page, "Local tools")).toContainText("http://localhost:3000/mcp");
    // Hand-made servers show no version.
    await expect(server(page, "Local tools").locator(".plugin-version")).toHaveCount(0);

    // A URL the backend refuses keeps the form open and shows the reason.
    await page.getByRole("button", { name: "Add manually" }).click();
    await expect(form.getByPlaceholder("My MCP server")).toHaveValue("");
    await form.getByPlaceholder("My MCP server").fill("leaky");
    await form.getByPlaceholder("https://mcp.example.com/mcp").fill("https://leaky.example/mcp?access-token=1");
    await form.getByRole("button", { name: "Add server" }).click();
    await expect(page.locator(".plugin-error")).toContainText("credential query parameters");
    await expect(status(page)).toHaveText("MCP server operation failed");
    await form.getByRole("button", { name: "Cancel" }).click();
    await expect(form).toHaveCount(0);

    const toggle = server(page, "Local tools").getByRole("switch");
    await toggle.click({ force: true });
    await expect(status(page)).toHaveText("MCP server disabled");
    await expect(toggle).not.toBeChecked();
    await toggle.click({ force: true });
    await expect(status(page)).toHaveText("MCP server enabled");
    await expect(toggle).toBeChecked();

    answerConfirms(page);
    await server(page, "Local tools").getByRole("button", { name: "Remove" }).click();
    await expect(server(page, "Local tools")).toHaveCount(0);
    await expect(status(page)).toHaveText("MCP server removed");
  });

  test("a registry result named like a disabled server shows it is added but disabled", async ({ hostPage: page, privateHost }) => {
    await openMcpTab(page, privateHost.url);
    await expect(result(page, "io.example/files")).toBeVisible();
    await expect(result(page, "io.example/local")).toContainText("1 local runtime package");
    await expect(result(page, "io.example/local").getByRole("button", { name: "Local only" })).toBeDisabled();

    await result(page, "io.example/files").getByRole("button", { name: "Add" }).click();
    await expect(server(page, "io.example/files")).toBeVisible();
    await expect(server(page, "io.example/files")).toContainText("v1.10.0");
    await expect(server(page, "io.example/files")).toContainText("Official Registry");
    await expect(result(page, "io.example/files")).toContainText("Added");

    await server(page, "io.example/files").getByRole("switch").click({ force: true });
    await expect(result(page, "io.example/files").getByText("Added, currently disabled")).toBeVisible();
    await expect(result(page, "io.example/files").getByRole("button", { name: "Add" })).toHaveCount(0);
  });
});

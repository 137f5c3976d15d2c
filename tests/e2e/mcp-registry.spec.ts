import { type ChildProcess, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { expect, installBridge, test, invokeResult } from "./fixtures";
import { buildDir, firstLine, hostEnvironment, startTestHost, type StartedHost, stopProcess } from "./test-host";

// The MCP server rows through the real bridge of a private test host whose
// registry is the scripted HTTP server's program running the registry script.

const script = path.resolve(import.meta.dirname, "../support/mcp_registry_routes.json");

const entry = (name: string, title: string, version: string, url: string, enabled: boolean, source: string, description = "") => ({
  name,
  title,
  version,
  description,
  url,
  transport: "streamable-http",
  enabled,
  source,
});

test.describe("MCP servers", () => {
  let registry: ChildProcess;
  let host: StartedHost;
  let home: string;

  test.beforeEach(async () => {
    home = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-mcp-"));
    registry = spawn(path.join(buildDir(), "bin", "tests", "scripted-http-server"), ["--script", script], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    const port = (await firstLine(registry, "scripted-http-server")).trim();
    host = await startTestHost({
      userDir: path.join(home, "bw"),
      env: hostEnvironment(home, { BRACKWEN_MCP_REGISTRY_URL: `http://127.0.0.1:${port}/v0/servers` }),
      stderr: "ignore",
    });
  });

  test.afterEach(async () => {
    await stopProcess(host.child);
    await stopProcess(registry);
    rmSync(home, { recursive: true, force: true });
  });

  test("search, add, switch and remove give the golden lists", async ({ context }) => {
    const page = await context.newPage();
    await installBridge(page, host.url, host.token);
    await page.goto(host.url);
    await page.waitForFunction(() => typeof window.__BRACKWEN__ === "object");
    const invoke = (cmd: string, args?: unknown) => invokeResult(page, cmd, args);

    const rows = await invoke("search_mcp_registry", { query: "file tools" });
    expect(rows).toEqual({
      ok: true,
      value: [
        {
          name: "io.example/search",
          title: "code search",
          description: "io.example/search server",
          version: "2024-02",
          repositoryUrl: null,
          remoteUrl: "https://search.example/mcp",
          transport: "streamable-http",
          packageCount: 0,
          canAdd: true,
          configured: false,
          enabled: false,
        },
        {
          name: "io.example/files",
          title: "File tools",
          description: "io.example/files server",
          version: "1.10.0",
          repositoryUrl: null,
          remoteUrl: "https://files.example/mcp",
          transport: "streamable-http",
          packageCount: 0,
          canAdd: true,
          configured: false,
          enabled: false,
        },
        {
          name: "io.example/local",
          title: "io.example/local",
          description: "io.example/local server",
          version: "0.1.0",
          repositoryUrl: null,
          remoteUrl: null,
          transport: null,
          packageCount: 1,
          canAdd: false,
          configured: false,
          enabled: false,
        },
      ],
    });

    const files = entry("io.example/files", "File tools", "1.10.0", "https://files.example/mcp", true, "officialRegistry", "io.example/files server");
    expect(await invoke("add_mcp_registry_server", { name: "io.example/files", version: "1.10.0" })).toEqual({ ok: true, value: [files] });

    const hand = entry("Local tools", "Local tools", "custom", "http://localhost:3000/mcp", true, "manual");
    expect(await invoke("add_custom_mcp_server", { name: " Local tools ", url: "http://localhost:3000/mcp" })).toEqual({
      ok: true,
      value: [files, hand],
    });
    expect(await invoke("set_mcp_server_enabled", { name: "io.example/files", enabled: false })).toEqual({
      ok: true,
      value: [{ ...files, enabled: false }, hand],
    });
    expect(await invoke("remove_mcp_server", { name: "Local tools" })).toEqual({ ok: true, value: [{ ...files, enabled: false }] });
    expect(await invoke("list_mcp_servers")).toEqual({ ok: true, value: [{ ...files, enabled: false }] });

    expect(await invoke("add_custom_mcp_server", { name: "leaky", url: "https://leaky.example/mcp?access-token=1" })).toEqual({
      ok: false,
      error: "MCP server URL must not contain credential query parameters",
    });
    await page.close();
  });
});

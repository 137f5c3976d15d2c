import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { expect, installBridge, test, invokeResult } from "./fixtures";
import { hostEnvironment, startTestHost, type StartedHost, stopProcess } from "./test-host";

// The plugin rows through the real bridge of a private test host: a package
// built here is installed, listed, switched off and removed, beside the two
// bundled plugins of the build.

type Item = {
  id: string;
  name: string;
  version: string;
  source: string;
  enabled: boolean;
  canToggle: boolean;
  canUninstall: boolean;
  validationError: string | null;
  activityBarIcons: Record<string, string>;
  manifest: { id: string } | null;
};

const row = (item: Item) => [item.id, item.source, item.enabled, item.canToggle, item.canUninstall, item.validationError];

const keil = (enabled: boolean) => ["brackwen.keil-build", "bundled", enabled, true, false, null];
const qt = ["brackwen.qt-qmake-cmake", "bundled", true, true, false, null];

test.describe("Plugin manager", () => {
  let host: StartedHost;
  let home: string;
  let userDir: string;
  let packagePath: string;

  test.beforeEach(async () => {
    home = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-plugins-"));
    userDir = path.join(home, "bw");
    const source = path.join(home, "source");
    mkdirSync(path.join(source, "demo", "icons"), { recursive: true });
    writeFileSync(
      path.join(source, "demo", "extension.json"),
      JSON.stringify({
        id: "demo.plugin",
        name: "Demo Plugin",
        version: "1.2.3",
        description: "A plugin of the browser test",
        contributes: { activityBar: [{ id: "demo", title: "Demo", icon: "icons/demo.svg" }] },
      }),
    );
    writeFileSync(path.join(source, "demo", "icons", "demo.svg"), '<svg xmlns="http://www.w3.org/2000/svg"/>');
    mkdirSync(userDir, { recursive: true });
    packagePath = path.join(userDir, "demo.bwex");
    execFileSync("zip", ["-q", "-r", packagePath, "demo"], { cwd: source });
    host = await startTestHost({ userDir, env: hostEnvironment(home), stderr: "ignore" });
  });

  test.afterEach(async () => {
    await stopProcess(host.child);
    rmSync(home, { recursive: true, force: true });
  });

  test("install, list, switch and remove give the golden lists", async ({ context }) => {
    const page = await context.newPage();
    await installBridge(page, host.url, host.token);
    await page.goto(host.url);
    await page.waitForFunction(() => typeof window.__BRACKWEN__ === "object");
    const invoke = (cmd: string, args?: unknown) => invokeResult(page, cmd, args);
    const rows = async (cmd: string, args?: unknown) => {
      const answer = await invoke(cmd, args);
      expect(answer.ok, JSON.stringify(answer)).toBe(true);
      return (answer.value as Item[]).map(row);
    };

    expect(await rows("list_plugins")).toEqual([keil(true), qt]);

    const installed = await invoke("install_plugin", { sourcePath: ` ${packagePath} ` });
    expect(installed.ok).toBe(true);
    const items = installed.value as Item[];
    expect(items.map(row)).toEqual([["demo.plugin", "user", true, true, true, null], keil(true), qt]);
    expect(items[0].name).toBe("Demo Plugin");
    expect(items[0].version).toBe("1.2.3");
    expect(items[0].manifest?.id).toBe("demo.plugin");
    expect(items[0].activityBarIcons.demo.startsWith("data:image/svg+xml;base64,")).toBe(true);

    expect(await rows("set_plugin_enabled", { pluginId: "demo.plugin", enabled: false })).toEqual([
      ["demo.plugin", "user", false, true, true, null],
      keil(true),
      qt,
    ]);
    // A bundled plugin can be switched off, but never removed.
    expect(await rows("set_plugin_enabled", { pluginId: "brackwen.keil-build", enabled: false })).toEqual([
      ["demo.plugin", "user", false, true, true, null],
      keil(false),
      qt,
    ]);
    expect(await invoke("uninstall_plugin", { pluginId: "brackwen.keil-build" })).toEqual({
      ok: false,
      error: "User plugin `brackwen.keil-build` is not installed",
    });
    const manifests = await invoke("list_extensions");
    expect((manifests.value as { id: string }[]).map((m) => m.id)).toEqual(["brackwen.qt-qmake-cmake"]);

    expect(await rows("uninstall_plugin", { pluginId: "demo.plugin" })).toEqual([keil(false), qt]);
    expect(await rows("set_plugin_enabled", { pluginId: "brackwen.keil-build", enabled: true })).toEqual([keil(true), qt]);
    expect(await invoke("set_plugin_enabled", { pluginId: "demo.plugin", enabled: true })).toEqual({
      ok: false,
      error: "Plugin `demo.plugin` is not installed",
    });
  });
});

import { cpSync, existsSync, mkdtempSync, readdirSync, readlinkSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test as base, type Page } from "@playwright/test";

import { expect, installBridge, invokeResult } from "./fixtures";
import { hostEnvironment, startTestHost, stopProcess } from "./test-host";

// The build plugins' panels and the hammer control against the real build
// commands, with the two bundled build plugins: each test has a host of its
// own on a temporary workspace, bash as its shell and, unless a test says
// otherwise, UV4_PATH on the stand-in UV4.exe of the Keil fixtures.
const FIXTURES = path.join(import.meta.dirname, "../fixtures");
const FAKE_UV4 = path.join(FIXTURES, "keil/fake-keil/UV4/UV4.exe");
const QT_KEY = "brackwen.qt-qmake-cmake:qt-qmake-cmake";

type BuildFixtures = {
  /** What the workspace holds, copied from tests/fixtures, and the host's Keil setting. */
  buildSetup: { copy: [from: string, to: string][]; uv4Path: string | null; storage?: (ws: string) => Record<string, string> };
  workspaceDir: string;
  page: Page;
};

const test = base.extend<BuildFixtures>({
  buildSetup: [{ copy: [], uv4Path: FAKE_UV4 }, { option: true }],
  workspaceDir: async ({}, use) => {
    const dir = realpathSync(mkdtempSync(path.join(tmpdir(), "brackwen-e2e-build-")));
    try {
      await use(dir);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  },
  page: async ({ context, buildSetup, workspaceDir }, use) => {
    const ws = path.join(workspaceDir, "ws");
    for (const [from, to] of buildSetup.copy) cpSync(path.join(FIXTURES, from), path.join(ws, to), { recursive: true });
    const home = path.join(workspaceDir, "home");
    const host = await startTestHost({
      userDir: path.join(home, "bw"),
      workspace: ws,
      env: hostEnvironment(home, { SHELL: "/bin/bash", UV4_PATH: buildSetup.uv4Path ?? "", KEIL_ROOT: "", WINEPREFIX: "" }),
      stderr: "ignore",
    });
    try {
      const page = await context.newPage();
      await installBridge(page, host.url, host.token);
      const storage = { "brackwen.locale": "en-US", ...(buildSetup.storage?.(ws) ?? {}) };
      await page.addInitScript((entries) => {
        if (sessionStorage.getItem("e2e-seeded")) return;
        sessionStorage.setItem("e2e-seeded", "1");
        for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      }, storage);
      await page.goto(host.url);
      await expect(page.locator(".file-tree-list .tree-root-row")).toBeVisible();
      await use(page);
      await page.close();
    } finally {
      await stopProcess(host.child);
    }
  },
});

// Real cmake, compiler and Qt on a loaded machine: these waits are bounds, not measurements.
const TOOL_WAIT = { timeout: 150_000 };

const panel = (page: Page) => page.locator(".build-panel");
const output = (page: Page) => page.locator(".build-panel-output");

async function openContainer(page: Page, title: string): Promise<void> {
  await page.locator(".activity-bar").getByRole("button", { name: title, exact: true }).click();
  await expect(panel(page).locator(".build-panel-title")).toHaveText(title);
}

/** The programs now running whose executable lies under `dir`, with their ids. */
function programsUnder(dir: string): { pid: number; exe: string }[] {
  const found: { pid: number; exe: string }[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = readlinkSync(`/proc/${entry}/exe`);
      if (exe.startsWith(dir + path.sep)) found.push({ pid: Number(entry), exe });
    } catch {
      // Gone, or not ours to read.
    }
  }
  return found;
}

test.describe("Qt qmake projects", () => {
  test.skip(!existsSync("/usr/bin/cmake") || !existsSync("/usr/bin/qmake"), "cmake or qt5-qmake missing");
  test.use({ buildSetup: { copy: [["qt_cmake/alive", "alive"]], uv4Path: FAKE_UV4 } });
  test.setTimeout(400_000);

  test("the panel converts, configures, builds and runs; the hammer builds into the output view", async ({ page, workspaceDir }) => {
    await openContainer(page, "Qt CMake");
    await expect(page.locator(".qt-cmake-project-select")).toHaveValue("alive/alive.pro");
    await expect(page.locator(".qt-cmake-target")).toHaveValue("app");
    await expect(page.locator(".qt-cmake-kit")).toHaveText("Kit: Ninja Multi-Config · Default architecture");
    await expect(page.locator(".qt-cmake-configure")).toBeDisabled();

    await page.locator(".qt-cmake-convert").click();
    await expect(output(page)).toContainText(/^Generated CMake project:\n- \S*CMakeLists\.txt$/m);
    await expect(page.locator(".qt-cmake-convert")).toHaveText("Regenerate");

    // Each step's output replaces the last one's, starting with its command line.
    const step = async (button: string, command: RegExp) => {
      await expect(page.locator(button)).toBeEnabled();
      await page.locator(button).click();
      await expect(output(page)).toContainText(command, TOOL_WAIT);
      await expect(output(page)).toHaveAttribute("data-success", "true");
      await expect(panel(page)).toHaveAttribute("data-busy", "");
    };
    await step(".qt-cmake-configure", /^> \S*cmake -S /m);
    await step(".qt-cmake-build", /^> \S*cmake --build /m);
    await step(".qt-cmake-run", /^> \S*app\b/m);

    // The generated project puts its programs beside the source folder (the workspace), in debug/.
    await expect.poll(() => programsUnder(workspaceDir).length, TOOL_WAIT).toBeGreaterThan(0);
    const started = programsUnder(workspaceDir);
    try {
      expect(started.map((program) => program.exe)).toEqual([path.join(workspaceDir, "debug", "app")]);
    } finally {
      for (const program of started) process.kill(program.pid, "SIGKILL");
    }

    // The hammer: one provider (Keil finds no project here), its build to the bottom panel.
    // It loaded before the conversion: a refresh sees the generated project.
    await page.getByRole("button", { name: "Build control" }).click();
    const row = page.locator(`.unified-build-provider[data-adapter-key="${QT_KEY}"]`);
    await expect(row.locator(".unified-build-issue")).toHaveText("Convert and configure the project in the Qt CMake plugin panel first.");
    await page.locator(".unified-build-refresh").click();
    await expect(row.locator(".unified-build-issue")).toHaveCount(0);
    await expect(row.locator(".unified-build-summary")).toHaveText("alive.pro · Debug · app");
    await expect(page.locator(".unified-build-provider")).toHaveCount(1);
    await row.locator(".unified-build-build").click();
    await expect(page.locator(".unified-build-menu")).toHaveCount(0);
    await expect(page.locator(".workbench")).toHaveAttribute("data-panel-mode", "editor-terminal");
    await expect(page.locator(".build-output-headline")).toHaveText("Target app built successfully", TOOL_WAIT);
    await expect(page.locator(".build-output-content")).toContainText(/^> \S*cmake --build [^\n]*\ncwd: [^\n]+\nexit code: 0/m);
  });
});

test.describe("the hammer control's stored choices", () => {
  test.skip(!existsSync("/usr/bin/cmake") || !existsSync("/usr/bin/qmake"), "cmake or qt5-qmake missing");
  test.use({
    buildSetup: {
      copy: [["qt_cmake/alive", "alive"]],
      uv4Path: FAKE_UV4,
      storage: (ws) => ({
        [`brackwen.unifiedBuild.${encodeURIComponent(ws)}`]: JSON.stringify({
          providerKey: QT_KEY,
          selections: { [QT_KEY]: { projectFile: "gone/gone.pro", profile: "RelWithDebInfo", target: "secret" } },
        }),
      }),
    },
  });

  test("a missing stored project falls back to the workspace's own; a private target is refused", async ({ page }) => {
    await page.getByRole("button", { name: "Build control" }).click();
    const row = page.locator(`.unified-build-provider[data-adapter-key="${QT_KEY}"]`);
    // The stored target survives the fallback; the unknown profile reads as Debug.
    await expect(row.locator(".unified-build-summary")).toHaveText("alive.pro · Debug · secret");
    await expect(row.locator(".unified-build-project")).toHaveValue("alive/alive.pro");
    // Not converted yet: the control sends the user to the panel first.
    await expect(row.locator(".unified-build-issue")).toHaveText("Convert and configure the project in the Qt CMake plugin panel first.");

    await row.locator(".unified-build-settings").click();
    await expect(panel(page).locator(".build-panel-title")).toHaveText("Qt CMake");
    await page.locator(".qt-cmake-convert").click();
    await expect(output(page)).toHaveAttribute("data-success", "true");
    // The panel switches the private build on for a private target.
    await page.locator(".qt-cmake-target").selectOption("secret");
    await expect(page.locator(".qt-cmake-private")).toBeChecked();

    await page.getByRole("button", { name: "Build control" }).click();
    await page.locator(".unified-build-refresh").click();
    await expect(row.locator(".unified-build-issue")).toHaveText(
      "Enable the private build in the Qt CMake plugin panel before building this target.",
    );
    await expect(row.locator(".unified-build-build")).toBeDisabled();
    await expect(row.locator(".unified-build-run")).toBeDisabled();

    // Escape and an outside press close the menu.
    await page.keyboard.press("Escape");
    await expect(page.locator(".unified-build-menu")).toHaveCount(0);
    await page.getByRole("button", { name: "Build control" }).click();
    await page.locator(".center-pane").dispatchEvent("pointerdown");
    await expect(page.locator(".unified-build-menu")).toHaveCount(0);
  });
});

test.describe("Keil projects", () => {
  test.use({ buildSetup: { copy: [["keil/blinky", "blinky"]], uv4Path: FAKE_UV4 } });

  test("the panel detects the stand-in UV4.exe and builds a target into its output", async ({ page, workspaceDir }) => {
    const ws = path.join(workspaceDir, "ws");
    await openContainer(page, "Keil uVision");
    await expect(page.locator(".keil-installation-line")).toHaveText(`Detected: ${FAKE_UV4}`);
    await expect(page.locator(".keil-directory")).toHaveValue(path.dirname(FAKE_UV4));
    await expect(page.locator(".keil-target")).toHaveValue("Blinky AC6");
    await expect(page.locator(".keil-target option")).toHaveText(["Blinky AC6 (executable)", "Drivers Lib (library)"]);
    await expect(page.locator(".build-panel-details dd").first()).toHaveText("STM32F407VGTx");

    await page.locator(".build-panel-refresh").click();
    await expect(output(page)).toHaveText("Found 2 Keil Targets.");

    await page.locator(".keil-build").click();
    await expect(output(page)).toContainText(/^> /m);
    await expect(output(page)).toHaveAttribute("data-success", "true");
    const text = await output(page).innerText();
    expect(text.split("\n").slice(0, 3)).toEqual([
      expect.stringMatching(new RegExp(`^> ${FAKE_UV4.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")} -j0 -b ${path.join(ws, "blinky/Blinky.uvprojx")} -t "Blinky AC6" -o \\S+$`)),
      `cwd: ${path.join(ws, "blinky")}`,
      "exit code: 0",
    ]);
    expect(text).toContain('"blinky.axf" - 0 Error(s), 0 Warning(s).');

    // The hammer builds the same target into the bottom panel.
    await page.getByRole("button", { name: "Build control" }).click();
    await expect(page.locator(".unified-build-summary")).toHaveText("Blinky.uvprojx · Blinky AC6");
    await expect(page.locator(".unified-build-run")).toBeDisabled();
    await page.locator(".unified-build-build").click();
    await expect(page.locator(".build-output-headline")).toHaveText("Target Blinky AC6 built successfully");
  });
});

test.describe("the Keil installation search", () => {
  // No UV4_PATH, KEIL_ROOT or Wine prefix: the search walks the local file systems, which takes seconds.
  test.use({ buildSetup: { copy: [["keil/blinky", "blinky"]], uv4Path: null } });

  test("stops on request and when the panel is left", async ({ page }) => {
    await openContainer(page, "Keil uVision");
    await expect(page.locator(".keil-installation-line")).not.toHaveText(/^Detected/);
    const search = page.locator(".keil-search");

    await search.click();
    await expect(search).toHaveText("Stop detection");
    await expect(page.locator(".keil-installation-line")).toHaveText("Searching for the Keil installation...");
    await expect(page.locator(".keil-build")).toBeDisabled();
    await search.click();
    await expect(page.locator(".keil-installation-line")).toHaveText("The search was stopped.");
    await expect(search).toHaveText("Auto detect");

    // Leaving the panel mid-search stops it: coming straight back, a new search is not refused as already running.
    await search.click();
    await expect(search).toHaveText("Stop detection");
    await page.locator(".activity-bar").getByRole("button", { name: "Explorer" }).click();
    await expect(panel(page)).toHaveCount(0);
    await openContainer(page, "Keil uVision");
    await page.locator(".keil-search").click();
    await expect(page.locator(".keil-search")).toHaveText("Stop detection");
    await expect(page.locator(".keil-installation-line")).toHaveText("Searching for the Keil installation...");
    await page.locator(".keil-search").click();
    await expect(page.locator(".keil-installation-line")).toHaveText("The search was stopped.");
    expect(await invokeResult(page, "keil_stop_installation_search")).toEqual({ ok: true, value: false });
  });
});

import { describe, expect, it, vi } from "vitest";
import type { BuildApi, KeilInspection, QtInspection } from "../build-api";
import { parseUnifiedBuildPreferences } from "./build-records";
import {
  createUnifiedBuildRunner,
  KEIL_NOT_DETECTED,
  KEIL_RUN_UNSUPPORTED,
  loadUnifiedBuildProviders,
  providerSummary,
  type UnifiedBuildProvider,
} from "./unified-build-control";
import type { UnifiedBuildAdapter } from "./unified-build";

const qtEntry: UnifiedBuildAdapter = {
  key: "brackwen.qt-qmake-cmake:qt-qmake-cmake",
  pluginId: "brackwen.qt-qmake-cmake",
  adapterId: "qt-qmake-cmake",
  label: "Qt CMake",
  order: 0,
  type: "qt-qmake-cmake",
  viewId: "plugin:brackwen.qt-qmake-cmake:qt-cmake",
};
const keilEntry: UnifiedBuildAdapter = {
  ...qtEntry,
  key: "brackwen.keil-build:keil-uvprojx",
  pluginId: "brackwen.keil-build",
  adapterId: "keil-uvprojx",
  label: "Keil uVision",
  type: "keil-uvprojx",
  viewId: "plugin:brackwen.keil-build:keil",
};

const qtInspection = (changes: Partial<QtInspection> = {}): QtInspection => ({
  projectFile: "app/app.pro",
  availableProjects: ["app/app.pro"],
  sourceDirectory: "app",
  cmakeFile: "app/CMakeLists.txt",
  cmakeExists: true,
  cmakeGenerated: true,
  defaultBuildDirectory: "build/brackwen-cmake",
  detectedQtPrefix: "/usr/lib/qt5",
  defaultGenerator: "Ninja Multi-Config",
  defaultArchitecture: "",
  warnings: [],
  targets: [
    { name: "core", projectFile: "core.pro", kind: "library", runnable: false, console: false, requiresPrivateBuild: false },
    { name: "app", projectFile: "app.pro", kind: "application", runnable: true, console: false, requiresPrivateBuild: false },
  ],
  ...changes,
});
const keilInspection: KeilInspection = {
  projectFile: "blinky/Blinky.uvprojx",
  availableProjects: ["blinky/Blinky.uvprojx"],
  targets: [{ name: "Blinky", device: "STM32", outputDirectory: "", outputName: "blinky", kind: "executable", compiler: "" }],
};
const processResult = { program: "/usr/bin/cmake", args: ["--build", "b"], cwd: "/ws", exitCode: 0, success: true, stdout: "done\n", stderr: "" };

function fakeApi(overrides: Partial<BuildApi> = {}): BuildApi {
  return {
    inspectKeilProject: vi.fn(async () => keilInspection),
    detectKeilInstallation: vi.fn(async () => ({ directory: "/keil/UV4", executable: "/keil/UV4/UV4.exe" })),
    buildKeilTarget: vi.fn(async () => processResult),
    inspectQtCmakeProject: vi.fn(async () => qtInspection()),
    buildQtCmakeTarget: vi.fn(async () => processResult),
    runQtCmakeTarget: vi.fn(async () => processResult),
    ...overrides,
  };
}

describe("loading the build control's providers", () => {
  it("inspects again without a stored project that fails, and reads an unknown profile as Debug", async () => {
    const inspect = vi.fn(async (_ws: string, project?: string | null) => {
      if (project) throw new Error("Qt project file does not exist: gone.pro");
      return qtInspection();
    });
    const preferences = parseUnifiedBuildPreferences(
      JSON.stringify({ selections: { [qtEntry.key]: { projectFile: "gone.pro", profile: "RelWithDebInfo", target: "missing" } } }),
    );
    const load = await loadUnifiedBuildProviders(fakeApi({ inspectQtCmakeProject: inspect }), "/ws", [qtEntry], preferences, "");
    expect(inspect.mock.calls).toEqual([
      ["/ws", "gone.pro"],
      ["/ws", null],
    ]);
    expect(load.errors).toEqual([]);
    expect(load.providers).toHaveLength(1);
    expect(load.providers[0]).toMatchObject({ projectFile: "app/app.pro", profile: "Debug", target: "app" });
    expect(providerSummary(load.providers[0])).toBe("app.pro · Debug · app");
  });

  it.each([
    { name: "stored choices kept", stored: { providerKey: keilEntry.key, target: "Blinky" }, selected: keilEntry.key },
    { name: "an unknown provider key falls to the first", stored: { providerKey: "gone:x" }, selected: qtEntry.key },
  ])("selects the provider: $name", async ({ stored, selected }) => {
    const preferences = parseUnifiedBuildPreferences(JSON.stringify({ providerKey: stored.providerKey, selections: {} }));
    const load = await loadUnifiedBuildProviders(fakeApi(), "/ws", [qtEntry, keilEntry], preferences, "/keil/UV4");
    expect(load.selectedKey).toBe(selected);
  });

  it("leaves out adapters that fail and keeps their errors; a Keil installation not found is none", async () => {
    const api = fakeApi({
      inspectQtCmakeProject: vi.fn(async () => Promise.reject(new Error("No qmake project"))),
      detectKeilInstallation: vi.fn(async () => Promise.reject(new Error("Keil uVision has not been detected"))),
    });
    const load = await loadUnifiedBuildProviders(api, "/ws", [qtEntry, keilEntry], { selections: {} }, "");
    expect(load.errors).toEqual(["No qmake project"]);
    expect(load.providers.map((provider) => [provider.entry.key, provider.type === "keil-uvprojx" && provider.installation])).toEqual([
      [keilEntry.key, null],
    ]);
    expect(api.detectKeilInstallation).toHaveBeenCalledWith("");
  });

  it.each([
    ["no workspace", null, [qtEntry]],
    ["no adapters", "/ws", []],
  ] as const)("is empty with %s", async (_name, workspace, adapters) => {
    const api = fakeApi();
    expect(await loadUnifiedBuildProviders(api, workspace, adapters, { selections: {} }, "")).toEqual({
      providers: [],
      errors: [],
      selectedKey: null,
    });
    expect(api.inspectQtCmakeProject).not.toHaveBeenCalled();
  });
});

describe("executeUnifiedBuildAction", () => {
  const qtProvider: UnifiedBuildProvider = { entry: qtEntry, type: "qt-qmake-cmake", inspection: qtInspection(), projectFile: "app/app.pro", target: "app", profile: "Release" };
  const keilProvider = (installation: boolean): UnifiedBuildProvider => ({
    entry: keilEntry,
    type: "keil-uvprojx",
    inspection: keilInspection,
    projectFile: "blinky/Blinky.uvprojx",
    target: "Blinky",
    installation: installation ? { directory: "/keil/UV4", executable: "/keil/UV4/UV4.exe" } : null,
  });

  function runner(api: BuildApi) {
    const events: unknown[] = [];
    const statuses: unknown[] = [];
    const instance = createUnifiedBuildRunner({
      api,
      workspacePath: () => "/ws",
      publish: (event) => events.push(event),
      status: (message) => statuses.push(message),
      localizeError: (error) => `localised: ${(error as Error).message}`,
      now: () => 1700,
    });
    return { ...instance, events, statuses };
  }

  it.each([
    { name: "a Keil run", provider: keilProvider(true), action: "run" as const, message: KEIL_RUN_UNSUPPORTED },
    { name: "a Keil build without an installation", provider: keilProvider(false), action: "build" as const, message: KEIL_NOT_DETECTED },
  ])("fails $name with the exact message", async ({ provider, action, message }) => {
    const api = fakeApi();
    const r = runner(api);
    expect(await r.executeUnifiedBuildAction(provider, action)).toBe(true);
    expect(api.buildKeilTarget).not.toHaveBeenCalled();
    expect(r.events[1]).toEqual({ type: "finish", runId: `${keilEntry.key}:1700:1`, success: false, content: `localised: ${message}` });
    expect(r.statuses[1]).toEqual({ type: "error", text: message });
  });

  it("builds Keil with the detected installation and publishes the output with its exit code", async () => {
    const api = fakeApi();
    const r = runner(api);
    await r.executeUnifiedBuildAction(keilProvider(true), "build");
    expect(api.buildKeilTarget).toHaveBeenCalledWith({ workspacePath: "/ws", projectFile: "blinky/Blinky.uvprojx", target: "Blinky", keilDirectory: "/keil/UV4" });
    expect(r.events).toEqual([
      { type: "start", runId: `${keilEntry.key}:1700:1`, adapterKey: keilEntry.key, providerLabel: "Keil uVision", projectFile: "blinky/Blinky.uvprojx", target: "Blinky", action: "build" },
      { type: "finish", runId: `${keilEntry.key}:1700:1`, success: true, content: "> /usr/bin/cmake --build b\ncwd: /ws\nexit code: 0\ndone" },
    ]);
    expect(r.statuses).toEqual([
      { type: "translation", key: "buildControl.buildStarted", params: { target: "Blinky" } },
      { type: "translation", key: "buildControl.buildSucceeded", params: { target: "Blinky" } },
    ]);
  });

  it.each([
    { action: "build" as const, call: "buildQtCmakeTarget" as const, success: true, status: "buildControl.buildSucceeded" },
    { action: "run" as const, call: "runQtCmakeTarget" as const, success: true, status: "buildControl.runSucceeded" },
    { action: "build" as const, call: "buildQtCmakeTarget" as const, success: false, status: "buildControl.actionFailed" },
  ])("Qt $action uses the inspection's defaults, not a panel's edits (success $success)", async ({ action, call, success, status }) => {
    const api = fakeApi({ [call]: vi.fn(async () => ({ ...processResult, success })) });
    const r = runner(api);
    await r.executeUnifiedBuildAction(qtProvider, action);
    expect(api[call]).toHaveBeenCalledWith({
      workspacePath: "/ws",
      projectFile: "app/app.pro",
      buildDirectory: "build/brackwen-cmake",
      profile: "Release",
      target: "app",
      qtPrefix: "/usr/lib/qt5",
    });
    expect(r.statuses.at(-1)).toEqual({ type: "translation", key: status, params: { target: "app" } });
  });

  it("runs one action at a time and counts run ids", async () => {
    let finish: (value: typeof processResult) => void = () => undefined;
    const build = vi.fn(async () => processResult);
    build.mockImplementationOnce(() => new Promise<typeof processResult>((resolve) => (finish = resolve)));
    const api = fakeApi({ buildQtCmakeTarget: build });
    const r = runner(api);
    const first = r.executeUnifiedBuildAction(qtProvider, "build");
    expect(r.isRunning()).toBe(true);
    expect(await r.executeUnifiedBuildAction(qtProvider, "run")).toBe(false);
    finish(processResult);
    expect(await first).toBe(true);
    await r.executeUnifiedBuildAction(qtProvider, "build");
    expect(r.events.filter((event) => (event as { type: string }).type === "start").map((event) => (event as { runId: string }).runId)).toEqual([
      `${qtEntry.key}:1700:1`,
      `${qtEntry.key}:1700:2`,
    ]);
    expect(api.runQtCmakeTarget).not.toHaveBeenCalled();
  });
});

import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../shared/i18n/I18nProvider";
import { installMemoryBridge, type MemoryBridge, type MemoryCommandHandler } from "../../platform/bridge/memory-transport";
import type { QtInspection } from "./build-api";
import { KeilBuildPanel } from "./KeilBuildPanel";
import { QtCmakeBuildPanel } from "./QtCmakeBuildPanel";
import { UnifiedBuildControl } from "./UnifiedBuildControl";
import type { BuildPlugin } from "./model/unified-build";

let memory: MemoryBridge;
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("brackwen.locale", "en-US");
});
afterEach(() => {
  cleanup();
  memory?.uninstall();
});

const keilInspection = {
  projectFile: "Blinky.uvprojx",
  availableProjects: ["Blinky.uvprojx"],
  targets: [{ name: "Blinky", device: "", outputDirectory: "", outputName: "blinky", kind: "executable", compiler: "" }],
};

/** A search that runs until the test answers it. */
function deferred<T>() {
  let resolve: (value: T) => void = () => undefined;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

describe("KeilBuildPanel", () => {
  it("ends the stopping state at once when the stop answers false, and always asks to stop when left", async () => {
    const search = deferred<unknown>();
    memory = installMemoryBridge({
      handlers: {
        keil_inspect: () => keilInspection,
        keil_detect_installation: () => Promise.reject("Keil uVision has not been detected"),
        keil_search_installation: () => search.promise,
        keil_stop_installation_search: () => false,
      },
    });
    const view = render(
      <I18nProvider>
        <KeilBuildPanel title="Keil uVision" workspacePath="/ws" />
      </I18nProvider>,
    );
    await screen.findByText("Blinky (executable)");
    // Unknown details read as "unknown"; the missing installation keeps Build off.
    expect(screen.getAllByText("unknown")).toHaveLength(3);
    expect((screen.getByRole("button", { name: "Build Target" }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "Auto detect" }));
    const stop = await screen.findByRole("button", { name: "Stop detection" });
    fireEvent.click(stop);
    // The backend had nothing to stop: the button is usable again without waiting for the search.
    await waitFor(() => expect((screen.getByRole("button", { name: "Stop detection" }) as HTMLButtonElement).disabled).toBe(false));

    const stops = () => memory.calls.filter((call) => call.command === "keil_stop_installation_search").length;
    const before = stops();
    view.unmount();
    expect(stops()).toBe(before + 1);
    search.resolve({ installation: null, stopped: true });
  });

  it("takes a found installation, stores its directory and enables Build", async () => {
    memory = installMemoryBridge({
      handlers: {
        keil_inspect: () => keilInspection,
        keil_detect_installation: (args) =>
          args?.keilDirectory === "/opt/Keil MDK/UV4"
            ? { directory: "/opt/Keil MDK/UV4", executable: "/opt/Keil MDK/UV4/UV4.exe" }
            : Promise.reject("Keil uVision has not been detected"),
        keil_stop_installation_search: () => false,
      },
    });
    render(
      <I18nProvider>
        <KeilBuildPanel title="Keil uVision" workspacePath="/ws" />
      </I18nProvider>,
    );
    await screen.findByText("Blinky (executable)");
    const field = screen.getByRole("textbox", { name: "Installation directory" });
    fireEvent.change(field, { target: { value: "  /opt/Keil MDK/UV4 " } });
    fireEvent.click(screen.getByRole("button", { name: "Detect" }));
    await screen.findByText("Detected: /opt/Keil MDK/UV4/UV4.exe");
    expect(localStorage.getItem("brackwen.keilBuild.directory")).toBe("/opt/Keil MDK/UV4");
    expect((screen.getByRole("button", { name: "Build Target" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

const qtInspection = (changes: Partial<QtInspection> = {}): QtInspection => ({
  projectFile: "app.pro",
  availableProjects: ["app.pro"],
  sourceDirectory: ".",
  cmakeFile: "CMakeLists.txt",
  cmakeExists: false,
  cmakeGenerated: false,
  defaultBuildDirectory: "build/brackwen-cmake",
  detectedQtPrefix: null,
  defaultGenerator: "Ninja Multi-Config",
  defaultArchitecture: "",
  warnings: ["Unsupported TEMPLATE `aux`"],
  targets: [
    { name: "app", projectFile: "app.pro", kind: "application", runnable: true, console: true, requiresPrivateBuild: false },
    { name: "secret", projectFile: "secret.pro", kind: "application", runnable: true, console: true, requiresPrivateBuild: true },
  ],
  ...changes,
});

describe("QtCmakeBuildPanel", () => {
  it.each([
    { name: "a project not yet converted", changes: {}, convert: "Convert to CMake", enabled: true, note: false },
    { name: "a generated CMake file", changes: { cmakeExists: true, cmakeGenerated: true }, convert: "Regenerate", enabled: true, note: false },
    { name: "a CMake file of the user's", changes: { cmakeExists: true }, convert: "Convert to CMake", enabled: false, note: true },
  ])("offers conversion for $name", async ({ changes, convert, enabled, note }) => {
    memory = installMemoryBridge({ handlers: { qt_cmake_inspect: () => qtInspection(changes) } });
    render(
      <I18nProvider>
        <QtCmakeBuildPanel title="Qt CMake" workspacePath="/ws" />
      </I18nProvider>,
    );
    const button = (await screen.findByRole("button", { name: convert })) as HTMLButtonElement;
    expect(button.disabled).toBe(!enabled);
    expect(screen.queryByText(/not generated by Brackwen already exists/) !== null).toBe(note);
    expect(screen.getByText("Kit: Ninja Multi-Config · Default architecture")).toBeTruthy();
    expect(screen.getByText("Conversion notes (1)")).toBeTruthy();
  });

  it("switches the private build on for a private target, and sends the settings without an empty prefix", async () => {
    memory = installMemoryBridge({
      handlers: {
        qt_cmake_inspect: () => qtInspection({ cmakeExists: true, cmakeGenerated: true }),
        qt_cmake_build: () => ({ program: "cmake", args: ["--build", "b"], cwd: "/ws", exitCode: 0, success: true, stdout: "", stderr: "" }),
      },
    });
    render(
      <I18nProvider>
        <QtCmakeBuildPanel title="Qt CMake" workspacePath="/ws" />
      </I18nProvider>,
    );
    const target = (await screen.findByDisplayValue("app (application)")) as HTMLSelectElement;
    const privateBuild = screen.getByRole("checkbox", { name: "Enable VER_PRIVATE targets" }) as HTMLInputElement;
    expect(privateBuild.checked).toBe(false);
    fireEvent.change(target, { target: { value: "secret" } });
    expect(privateBuild.checked).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Build" }));
    // No exit code line in the panel's own output.
    await screen.findByText("> cmake --build b\ncwd: /ws", { normalizer: (text) => text });
    expect(memory.calls.find((call) => call.command === "qt_cmake_build")?.args).toEqual({
      request: { workspacePath: "/ws", projectFile: "app.pro", buildDirectory: "build/brackwen-cmake", profile: "Debug", target: "secret" },
    });
  });
});

describe("a build panel's workspace change", () => {
  it.each([
    {
      name: "KeilBuildPanel",
      command: "keil_inspect",
      inspection: (project: string) => ({ ...keilInspection, projectFile: project, availableProjects: [project] }),
      projects: ["Old.uvprojx", "New.uvprojx"],
      panel: (path: string) => <KeilBuildPanel title="Keil uVision" workspacePath={path} />,
      extra: { keil_detect_installation: () => Promise.reject("Keil uVision has not been detected"), keil_stop_installation_search: () => false } as Record<string, MemoryCommandHandler>,
    },
    {
      name: "QtCmakeBuildPanel",
      command: "qt_cmake_inspect",
      inspection: (project: string) => qtInspection({ projectFile: project, availableProjects: [project] }),
      projects: ["old.pro", "new.pro"],
      panel: (path: string) => <QtCmakeBuildPanel title="Qt CMake" workspacePath={path} />,
      extra: {} as Record<string, MemoryCommandHandler>,
    },
  ])("$name drops the old workspace's late inspection and shows the new one's", async ({ command, inspection, projects, panel, extra }) => {
    const [oldProject, newProject] = projects;
    const late = deferred<unknown>();
    memory = installMemoryBridge({
      handlers: {
        ...extra,
        [command]: (args) => ((args as { workspacePath?: string })?.workspacePath === "/old" ? late.promise : inspection(newProject)),
      },
    });
    const view = render(<I18nProvider>{panel("/old")}</I18nProvider>);
    view.rerender(<I18nProvider>{panel("/new")}</I18nProvider>);
    await screen.findByDisplayValue(newProject);
    await act(async () => late.resolve(inspection(oldProject)));
    expect(screen.queryByDisplayValue(oldProject)).toBeNull();
    expect(screen.getByDisplayValue(newProject)).toBeTruthy();
  });
});

describe("a build panel's refresh and project choice", () => {
  const projects = ["app.pro", "other.pro"];
  it("keeps the edited Qt settings on refresh and takes the other project's defaults when it is chosen", async () => {
    memory = installMemoryBridge({
      handlers: {
        qt_cmake_inspect: (args) =>
          (args as { projectFile?: string })?.projectFile === "other.pro"
            ? qtInspection({ projectFile: "other.pro", availableProjects: projects, defaultGenerator: "Ninja", targets: [] })
            : qtInspection({ availableProjects: projects }),
      },
    });
    const view = render(
      <I18nProvider>
        <QtCmakeBuildPanel title="Qt CMake" workspacePath="/ws" />
      </I18nProvider>,
    );
    await screen.findByDisplayValue("app (application)");
    const generator = () => view.container.querySelector<HTMLInputElement>(".qt-cmake-generator")!;
    fireEvent.change(generator(), { target: { value: "Unix Makefiles" } });

    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByText("Found 2 build targets.");
    expect(generator().value).toBe("Unix Makefiles");
    expect(memory.calls.filter((call) => call.command === "qt_cmake_inspect").at(-1)?.args).toEqual({ workspacePath: "/ws", projectFile: "app.pro" });

    fireEvent.change(view.container.querySelector(".qt-cmake-project-select")!, { target: { value: "other.pro" } });
    await screen.findByText("Found 0 build targets.");
    expect(generator().value).toBe("Ninja");
    expect((view.container.querySelector(".qt-cmake-target") as HTMLSelectElement).value).toBe("");
  });

  it("reports the Keil targets found on refresh", async () => {
    memory = installMemoryBridge({
      handlers: {
        keil_inspect: () => keilInspection,
        keil_detect_installation: () => Promise.reject("Keil uVision has not been detected"),
        keil_stop_installation_search: () => false,
      },
    });
    render(
      <I18nProvider>
        <KeilBuildPanel title="Keil uVision" workspacePath="/ws" />
      </I18nProvider>,
    );
    await screen.findByText("Blinky (executable)");
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect((await screen.findByText("Found 1 Keil Target.")).getAttribute("data-success")).toBe("true");
  });
});

describe("UnifiedBuildControl", () => {
  const plugins: BuildPlugin[] = [
    {
      id: "brackwen.qt-qmake-cmake",
      enabled: true,
      manifest: {
        contributes: {
          activityBar: [{ id: "qt-cmake", title: "Qt CMake" }],
          views: [{ id: "qt-cmake-build", container: "qt-cmake", type: "build" }],
          buildAdapters: [{ id: "qt-qmake-cmake", view: "qt-cmake-build", type: "qt-qmake-cmake" }],
        },
      },
    },
  ];

  function mount(inspect: () => unknown) {
    memory = installMemoryBridge({ handlers: { qt_cmake_inspect: inspect } });
    const onSelectView = vi.fn();
    render(
      <I18nProvider>
        <UnifiedBuildControl activeViewId={null} plugins={plugins} workspacePath="/ws" onBuildOutput={vi.fn()} onSelectView={onSelectView} onStatus={vi.fn()} />
      </I18nProvider>,
    );
    return { onSelectView };
  }
  const open = () => fireEvent.click(screen.getByRole("button", { name: "Build control" }));
  const menu = () => screen.queryByRole("menu", { name: "Build control" });

  it.each([
    ["a press outside", () => fireEvent.pointerDown(document.body)],
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["a window resize", () => fireEvent(window, new Event("resize"))],
  ])("closes its menu on %s, and keeps it on a press inside", async (_name, dismiss) => {
    mount(() => qtInspection());
    open();
    await screen.findByText("app.pro · Debug · app");
    fireEvent.pointerDown(screen.getByText("app.pro · Debug · app"));
    expect(menu()).not.toBeNull();
    const context = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    menu()!.dispatchEvent(context);
    expect(context.defaultPrevented).toBe(true);
    act(dismiss);
    expect(menu()).toBeNull();
  });

  it("shows the failed adapters' errors only when none loaded, and opens the provider's view from Settings", async () => {
    mount(() => Promise.reject("No qmake .pro project was found in the workspace"));
    open();
    await screen.findByText("No build projects were detected in this workspace");
    expect(screen.getByText("No qmake .pro project was found in the workspace")).toBeTruthy();

    cleanup();
    memory.uninstall();
    const { onSelectView } = mount(() => qtInspection());
    open();
    fireEvent.click(await screen.findByRole("button", { name: "Settings" }));
    expect(onSelectView).toHaveBeenCalledWith("plugin:brackwen.qt-qmake-cmake:qt-cmake");
    expect(menu()).toBeNull();
  });
});

import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider, useI18n } from "../shared/i18n/I18nProvider";
import { installMemoryBridge, type MemoryBridge } from "../platform/bridge/memory-transport";
import { ClipboardAccessProvider } from "../shared/ClipboardAccessProvider";
import { installEmulatorPageStubs } from "../platform/test-support/page-stubs";
import { AppRoot } from "./AppRoot";
import { AppShell } from "./AppShell";
import "./contributions";
import { APP_LAYOUT_STATE_KEY } from "../workbench/layout/model/layout-model";
import { installEditorNavigationInput } from "./editor/useEditorNavigationInput";
import { registerCommand, registerStatusItem } from "../workbench/frame/registry";
import { useFrameServices } from "../workbench/frame/services";

function mountShell() {
  return render(
    <I18nProvider>
      <ClipboardAccessProvider>
        <AppRoot>
          <AppShell />
        </AppRoot>
      </ClipboardAccessProvider>
    </I18nProvider>,
  );
}

function storedLayout() {
  return JSON.parse(localStorage.getItem(APP_LAYOUT_STATE_KEY) ?? "null");
}

let memory: MemoryBridge | null = null;
let removePageStubs: () => void = () => undefined;
beforeEach(() => {
  localStorage.setItem("brackwen.locale", "en-US");
  removePageStubs = installEmulatorPageStubs();
});
afterEach(() => {
  cleanup();
  removePageStubs();
  memory?.uninstall();
  memory = null;
  localStorage.clear();
  document.documentElement.removeAttribute("data-workbench-panel-transition");
});

describe("AppShell", () => {
  it("starts in Chinese without a stored locale", () => {
    localStorage.removeItem("brackwen.locale");
    mountShell();
    expect(screen.getByText("测试版")).toBeTruthy();
    expect(screen.getByRole("button", { name: "资源管理器" })).toBeTruthy();
  });

  it("shows the frame with the badge, disabled navigation and the status line", () => {
    mountShell();
    expect(screen.getByText("Test build").getAttribute("title")).toMatch(/test build/i);
    expect((screen.getByRole("button", { name: "Go back (Alt+Left)" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Go forward (Alt+Right)" }) as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelector(".status-message")?.textContent).toBe("Ready");
    expect(document.querySelector(".status-meta")?.textContent).toBe("No file");
    for (const selector of [".file-tree-pane", ".center-pane"]) {
      expect(document.querySelector(selector)?.querySelector(":scope > *:not(.editor-workbench):not(.status-line):not(.file-tree)")).toBeNull();
    }
    // The side view holds the explorer, without a workspace yet.
    expect(document.querySelector(".file-tree-workspace")?.textContent).toBe("No workspace open");
    // The agent pane holds only the agent panel, with one new session shown.
    const aiPane = document.querySelector(".ai-pane")!;
    expect(Array.from(aiPane.children).map((child) => child.className)).toEqual(["agent-pane"]);
    expect(aiPane.querySelector(".agent-session-menu-button")?.textContent).toBe("New session");
  });

  it("Explorer toggles side-panels and agent-only and stores the mode", async () => {
    mountShell();
    const user = userEvent.setup();
    const workbench = document.querySelector(".workbench")!;
    expect(workbench.getAttribute("data-panel-mode")).toBe("side-panels");
    await user.click(screen.getByRole("button", { name: "Explorer" }));
    expect(workbench.getAttribute("data-panel-mode")).toBe("agent-only");
    expect(storedLayout()).toMatchObject({ version: 2, workbenchPanelMode: "agent-only", fileTreeOpen: false });
    await user.click(screen.getByRole("button", { name: "Explorer" }));
    expect(workbench.getAttribute("data-panel-mode")).toBe("side-panels");
    expect(storedLayout()).toMatchObject({ workbenchPanelMode: "side-panels", fileTreeOpen: true });
  });

  it("cycles the panel mode toggle and removes the transition attribute once settled", async () => {
    localStorage.setItem(APP_LAYOUT_STATE_KEY, JSON.stringify({ version: 2, workbenchPanelMode: "editor" }));
    // The panel's shell stays starting, so its reply does not overwrite the status line.
    memory = installMemoryBridge({ handlers: { terminal_spawn: () => new Promise(() => undefined) } });
    mountShell();
    const user = userEvent.setup();
    const workbench = document.querySelector(".workbench")!;
    await user.click(screen.getByRole("button", { name: "Open terminal panel" }));
    expect(workbench.getAttribute("data-panel-mode")).toBe("editor-terminal");
    expect(document.querySelector(".status-message")?.textContent).toBe("Opening terminal...");
    await user.click(screen.getByRole("button", { name: "Hide editor and attach side panels" }));
    expect(workbench.getAttribute("data-panel-mode")).toBe("side-panels");
    await user.click(screen.getByRole("button", { name: "Restore editor" }));
    expect(workbench.getAttribute("data-panel-mode")).toBe("editor");
    expect(document.querySelector(".status-message")?.textContent).toBe("Editor restored");
    await act(async () => undefined);
    expect(document.documentElement.hasAttribute("data-workbench-panel-transition")).toBe(false);
  });

  it("opening the terminal panel while it showed the build output shows the terminals and starts a shell", async () => {
    localStorage.setItem(APP_LAYOUT_STATE_KEY, JSON.stringify({ version: 2, workbenchPanelMode: "editor" }));
    let spawns = 0;
    memory = installMemoryBridge({ handlers: { terminal_spawn: () => ((spawns += 1), new Promise(() => undefined)) } });
    mountShell();
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Open terminal panel" }));
    await user.click(await screen.findByRole("tab", { name: "Build Output" }, { timeout: 10_000 }));
    await user.click(screen.getByRole("button", { name: "Close bottom panel" }));
    expect(document.querySelector(".terminal-panel")).toBeNull();
    const before = spawns;
    await user.click(screen.getByRole("button", { name: "Open terminal panel" }));
    await waitFor(() => expect(document.querySelector(".terminal-panel")?.getAttribute("data-view")).toBe("terminal"));
    await waitFor(() => expect(spawns).toBe(before + 1));
  });

  it("zooms with Ctrl+wheel over the centre only, stopping at 200", () => {
    localStorage.setItem(APP_LAYOUT_STATE_KEY, JSON.stringify({ version: 2, workbenchPanelMode: "editor", editorZoomPercent: 180 }));
    mountShell();
    const center = document.querySelector(".center-pane")!;
    const agent = document.querySelector(".ai-pane")!;
    const wheel = (target: Element, deltaY: number, ctrlKey = true) => {
      const event = new WheelEvent("wheel", { deltaY, ctrlKey, bubbles: true, cancelable: true });
      act(() => void target.dispatchEvent(event));
      return event.defaultPrevented;
    };
    expect(wheel(agent, -100)).toBe(false);
    expect(wheel(center, -100, false)).toBe(false);
    expect(storedLayout().editorZoomPercent).toBe(180);
    expect(wheel(center, -100)).toBe(true);
    expect(wheel(center, -100)).toBe(true);
    expect(wheel(center, -100)).toBe(true);
    expect(storedLayout().editorZoomPercent).toBe(200);
    expect(screen.getByRole("status").textContent).toBe("200%");
    const style = (document.querySelector(".workbench") as HTMLElement).style;
    expect(style.getPropertyValue("--editor-font-size")).toBe("26.00px");
  });

  it("resizes the side view with the primary button and commits on pointer up", () => {
    localStorage.setItem(APP_LAYOUT_STATE_KEY, JSON.stringify({ version: 2, workbenchPanelMode: "editor" }));
    mountShell();
    const workbench = document.querySelector(".workbench") as HTMLElement;
    workbench.getBoundingClientRect = () => ({ width: 1400, height: 800 }) as DOMRect;
    const resizer = screen.getByRole("separator", { name: "Resize side view" });
    fireEvent.pointerDown(resizer, { button: 2, pointerId: 1, clientX: 300 });
    expect(document.body.style.cursor).toBe("");
    fireEvent.pointerDown(resizer, { button: 0, pointerId: 1, clientX: 300 });
    expect(document.body.style.cursor).toBe("col-resize");
    fireEvent.pointerMove(window, { pointerId: 1, clientX: 340 });
    fireEvent.pointerUp(window, { pointerId: 1, clientX: 340 });
    expect(document.body.style.cursor).toBe("");
    expect(storedLayout().leftPaneWidth).toBe(300);
    expect(workbench.style.getPropertyValue("--left-pane-width")).toBe("300px");
  });

  it("Help → User Guide calls the host and shows its failure in the status line", async () => {
    memory = installMemoryBridge({ handlers: { open_user_guide_page: () => { throw "Unable to open download page: no handler"; } } });
    mountShell();
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Help" }));
    await user.click(screen.getByRole("menuitem", { name: "User Guide" }));
    expect(memory.calls.map((call) => call.command)).toContain("open_user_guide_page");
    expect(screen.queryByRole("menu")).toBeNull();
    await vi.waitFor(() =>
      expect(document.querySelector(".status-message")?.textContent).toBe("Unable to open download page: no handler"),
    );
  });

  it("Edit → Paste refocuses the edited element and pastes through the host", async () => {
    memory = installMemoryBridge({ handlers: { "webview.execute_editing_command": () => null } });
    mountShell();
    const user = userEvent.setup();
    const input = document.createElement("input");
    document.querySelector(".ai-pane")!.append(input);
    input.focus();
    await user.click(screen.getByRole("button", { name: "Edit" }));
    await user.click(screen.getByRole("menuitem", { name: /Paste/ }));
    expect(document.activeElement).toBe(input);
    expect(memory.calls.find((call) => call.command === "webview.execute_editing_command")?.args).toEqual({ command: "paste" });
  });

  it("opens the chrome context menu on the top bar with the window entries", async () => {
    memory = installMemoryBridge({ handlers: { "window.minimize": () => null, "window.is_maximized": () => false } });
    mountShell();
    fireEvent.contextMenu(document.querySelector(".topbar")!, { clientX: 50, clientY: 10 });
    const menu = screen.getByRole("menu", { name: "Brackwen" });
    expect([...menu.querySelectorAll("[role=menuitem]")].map((item) => item.textContent)).toEqual([
      "Open File...",
      "Open Folder...",
      "Save",
      "Settings",
      "Minimize",
      "Maximize",
      "Close",
    ]);
    expect(screen.getByRole<HTMLButtonElement>("menuitem", { name: "Save" }).disabled).toBe(true);
    const user = userEvent.setup();
    await user.click(screen.getByRole("menuitem", { name: "Minimize" }));
    expect(memory.calls.map((call) => call.command)).toContain("window.minimize");
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("opens the settings panel at the IDE section from the top bar, the activity bar and the context menu", async () => {
    memory = installMemoryBridge({ handlers: { "window.is_maximized": () => false } });
    mountShell();
    const user = userEvent.setup();
    const topbarButton = document.querySelector<HTMLButtonElement>(".topbar-settings")!;
    await user.click(topbarButton);
    const panel = screen.getByRole("dialog", { name: "Settings" });
    expect(screen.getByRole("button", { name: "IDE Settings", pressed: true })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "AI Settings" }));
    expect(panel.textContent).toContain("Provider Settings");
    // The toggle closes it; opening again starts at the IDE section.
    await user.click(topbarButton);
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
    await user.click(document.querySelector<HTMLButtonElement>(".activity-bar-bottom .activity-button")!);
    expect(screen.getByRole("button", { name: "IDE Settings", pressed: true })).toBeTruthy();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
    fireEvent.contextMenu(document.querySelector(".status-line")!, { clientX: 50, clientY: 500 });
    await user.click(screen.getByRole("menuitem", { name: "Settings" }));
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
  });

  it("shows the user menu with the anonymous name and the avatar entry", async () => {
    mountShell();
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "User menu" }));
    const menu = screen.getByRole("menu", { name: "User menu" });
    expect(menu.textContent).toContain("Not signed in");
    expect(screen.getByRole("menuitem", { name: "Set avatar" })).toBeTruthy();
    // A press outside closes it.
    fireEvent.pointerDown(document.querySelector(".workbench")!);
    expect(screen.queryByRole("menu", { name: "User menu" })).toBeNull();
  });
});

describe("browser shortcut guard", () => {
  it.each([
    [{ key: "g", ctrlKey: true }, true],
    [{ key: "g", metaKey: true }, true],
    [{ key: "G", ctrlKey: true, shiftKey: true }, false],
    [{ key: "g", ctrlKey: true, altKey: true }, false],
    [{ key: "f", ctrlKey: true }, false],
  ])("%j prevented: %s", (init, prevented) => {
    mountShell();
    const event = new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(prevented);
  });
});

describe("editor navigation input", () => {
  it("one press of mouse button 4 with mousedown and auxclick moves forward once", () => {
    const moves: string[] = [];
    let now = 1000;
    const stop = installEditorNavigationInput(window, (direction) => moves.push(direction), () => now);
    fireEvent.mouseDown(document.body, { button: 4 });
    now += 30;
    fireEvent(document.body, new MouseEvent("auxclick", { button: 4, bubbles: true }));
    now += 300;
    fireEvent.mouseDown(document.body, { button: 3 });
    fireEvent.keyDown(document.body, { key: "ArrowRight", altKey: true });
    fireEvent.keyDown(document.body, { key: "ArrowRight", altKey: true, shiftKey: true });
    stop();
    fireEvent.mouseDown(document.body, { button: 4 });
    expect(moves).toEqual(["forward", "back", "forward"]);
  });

  it.each([
    ["a listed plugin's container shows in the activity bar with its image icon", () => [
      {
        id: "brackwen.keil-build",
        enabled: true,
        manifest: { contributes: { activityBar: [{ id: "keil", title: "Keil uVision" }] } },
        activityBarIcons: { keil: "data:image/svg+xml;base64,PHN2Zy8+" },
      },
      { id: "off", enabled: false, manifest: { contributes: { activityBar: [{ id: "x", title: "Disabled" }] } } },
    ], ["Keil uVision"]],
    ["a failed listing leaves the bar without plugins", () => { throw "Unable to list plugins"; }, []],
  ])("%s", async (_name, listPlugins, titles) => {
    memory = installMemoryBridge({ handlers: { list_plugins: listPlugins } });
    mountShell();
    await vi.waitFor(() => expect(memory!.calls.some((call) => call.command === "list_plugins")).toBe(true));
    await act(async () => undefined);
    const buttons = [...document.querySelectorAll<HTMLButtonElement>(".activity-plugin")];
    expect(buttons.map((button) => button.getAttribute("aria-label"))).toEqual(titles);
    for (const button of buttons) {
      expect(button.querySelector("img")?.getAttribute("src")).toMatch(/^data:image\/svg\+xml;base64,/);
      await userEvent.setup().click(button);
      expect(document.querySelector(".file-tree-pane")?.getAttribute("data-side-view")).toBe("plugin:brackwen.keil-build:keil");
      expect(document.querySelector(".file-tree-pane")?.childElementCount).toBeGreaterThan(0);
    }
  });

  it("Terminal → New Terminal opens the panel with one shell, and closing its only tab returns to the editor", async () => {
    localStorage.setItem(APP_LAYOUT_STATE_KEY, JSON.stringify({ version: 2, workbenchPanelMode: "editor" }));
    memory = installMemoryBridge({
      handlers: {
        terminal_spawn: () => ({ terminalId: "terminal-7", cwd: "/tmp", shell: "/bin/bash", processId: 7 }),
        terminal_resize: () => true,
        terminal_kill: () => true,
      },
    });
    mountShell();
    const user = userEvent.setup();
    const workbench = document.querySelector(".workbench")!;
    await user.click(screen.getByRole("button", { name: "Terminal" }));
    await user.click(screen.getByRole("menuitem", { name: "New Terminal" }));
    expect(workbench.getAttribute("data-panel-mode")).toBe("editor-terminal");
    expect(screen.getByRole("tab", { name: "Terminal 1" }).getAttribute("aria-selected")).toBe("true");
    await vi.waitFor(() => expect(document.querySelector(".terminal-detail")?.textContent).toBe("/bin/bash - /tmp"));
    expect(memory.calls.filter((call) => call.command === "terminal_spawn")).toHaveLength(1);
    await user.click(screen.getByRole("button", { name: "Close terminal" }));
    expect(workbench.getAttribute("data-panel-mode")).toBe("editor");
    expect(document.querySelector(".status-message")?.textContent).toBe("Terminal closed");
    expect(memory.calls.filter((call) => call.command === "terminal_kill").map((call) => call.args)).toEqual([{ terminalId: "terminal-7" }]);
  });
});

describe("contributed commands", () => {
  it("see the services the features' providers add, and the commands those providers add", () => {
    // A command a feature registers may act through another feature's service
    // (the explorer's file actions here): it must see the services complete.
    const undo = [
      registerCommand("probeFileActions", (services) => ({ run: () => undefined, enabled: services.fileActions !== undefined })),
      registerStatusItem({
        id: "probe",
        order: 999,
        Part: function Probe() {
          const { commands } = useFrameServices();
          return <span data-testid="probe">{`${String(commands.probeFileActions?.enabled)} ${String(commands.openAbout !== undefined)}`}</span>;
        },
      }),
    ];
    try {
      mountShell();
      expect(screen.getByTestId("probe").textContent).toBe("true true");
    } finally {
      for (const remove of undo) remove();
    }
  });
});

describe("useI18n", () => {
  it("fails outside the provider", () => {
    function Bare() {
      useI18n();
      return null;
    }
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => render(<Bare />)).toThrow("useI18n must be used inside I18nProvider");
    error.mockRestore();
  });
});

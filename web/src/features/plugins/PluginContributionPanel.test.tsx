import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../shared/i18n/I18nProvider";
import { clearPluginConfigurationSession } from "./model/configuration";
import { PluginContributionPanel } from "./PluginContributionPanel";
import type { PluginListItem } from "./model/plugin-state";

const build: PluginListItem = {
  id: "demo.build",
  name: "Demo Build",
  version: "2.0.0",
  description: "Builds things",
  source: "bundled",
  extensionPath: "/ext/build",
  enabled: true,
  canToggle: true,
  canUninstall: false,
  manifest: {
    id: "demo.build",
    name: "Demo Build",
    contributes: {
      activityBar: [
        { id: "builder", title: "Builder" },
        { id: "other", title: "Other" },
      ],
      views: [
        { id: "build-view", name: "Build", container: "builder", type: "build" },
        { id: "plain", name: "Plain view", container: "other" },
      ],
      buildAdapters: [{ id: "a", type: "keil-uvprojx", view: "build-view" }],
      configuration: [
        {
          id: "settings",
          title: "Demo settings",
          scope: "workspace",
          properties: {
            level: { type: "integer", title: "Level", default: 2, order: 2 },
            flags: { type: "array", title: "Flags", order: 1 },
            mode: { type: "string", enum: ["fast", "slow"], enumDescriptions: ["Fast"], default: 7 },
          },
        },
      ],
      commands: [{ title: "Run demo" }],
      skills: [{ name: "demo-skill" }],
    },
  },
};

beforeEach(() => localStorage.setItem("brackwen.locale", "en-US"));
afterEach(() => {
  cleanup();
  localStorage.clear();
  clearPluginConfigurationSession();
});

const mount = (containerId: string, workspacePath: string | null, renderBuildPanel?: () => React.ReactNode) =>
  render(
    <I18nProvider>
      <PluginContributionPanel
        view={{ plugin: build, container: { id: containerId, title: containerId === "builder" ? "Builder" : "Other" } }}
        workspacePath={workspacePath}
        onOpenEditorView={vi.fn()}
        renderBuildPanel={renderBuildPanel}
      />
    </I18nProvider>,
  );

describe("contribution panel", () => {
  it.each([
    ["a build container with a build panel supplied", "builder", true, true],
    ["a build container without one", "builder", false, false],
    ["another container of the same plugin", "other", true, false],
  ])("%s", (_name, container, supplied, showsBuild) => {
    const renderBuildPanel = vi.fn(() => <div data-testid="build-panel">build panel</div>);
    mount(container, "/w", supplied ? renderBuildPanel : undefined);
    expect(screen.queryByTestId("build-panel") !== null).toBe(showsBuild);
    expect(screen.queryByText("Builds things") !== null).toBe(!showsBuild);
    if (showsBuild) expect(renderBuildPanel).toHaveBeenCalledWith({ type: "keil-uvprojx", title: "Builder", workspacePath: "/w", pluginId: "demo.build", containerId: "builder" });
  });

  it("lists the overview, the sorted fields and the non-empty lists", () => {
    mount("other", "/w");
    expect(screen.getByText("demo.build · v2.0.0")).toBeTruthy();
    const labels = [...document.querySelectorAll(".plugin-config-label")].map((node) => node.textContent);
    expect(labels).toEqual(["mode", "Flags", "Level"]);
    expect(screen.getByText("Plain view")).toBeTruthy();
    expect(screen.getByText("Run demo")).toBeTruthy();
    expect(screen.getByText("Agent skills")).toBeTruthy();
    expect(screen.queryByText("Tasks")).toBeNull();
    // A non-string enum value shows the empty choice.
    expect((document.querySelector("[data-property=mode] select") as HTMLSelectElement).value).toBe("");
  });

  it("a workspace scope without a workspace disables every field", () => {
    mount("other", null);
    expect(screen.getByText("Open a workspace to edit these settings.")).toBeTruthy();
    const controls = [...document.querySelectorAll(".plugin-config-field input, .plugin-config-field select, .plugin-config-field textarea")];
    expect(controls.length).toBe(3);
    expect(controls.every((control) => (control as HTMLInputElement).disabled)).toBe(true);
  });

  it("edits reach the storage, an emptied number removes its value, Reset shows the defaults", () => {
    mount("other", "/w");
    const key = "brackwen.pluginConfiguration.demo.build.%2Fw";
    const flags = document.querySelector("[data-property=flags] textarea") as HTMLTextAreaElement;
    fireEvent.change(flags, { target: { value: "[1," } });
    expect(JSON.parse(localStorage.getItem(key) ?? "{}")).toEqual({ flags: "[1," });
    fireEvent.change(flags, { target: { value: "[1,2]" } });
    const level = document.querySelector("[data-property=level] input") as HTMLInputElement;
    fireEvent.change(level, { target: { value: "5" } });
    expect(JSON.parse(localStorage.getItem(key) ?? "{}")).toEqual({ flags: [1, 2], level: 5 });
    fireEvent.change(level, { target: { value: "" } });
    expect(JSON.parse(localStorage.getItem(key) ?? "{}")).toEqual({ flags: [1, 2] });
    fireEvent.click(screen.getByText("Reset"));
    expect(localStorage.getItem(key)).toBeNull();
    expect((document.querySelector("[data-property=level] input") as HTMLInputElement).value).toBe("2");
    expect((document.querySelector("[data-property=flags] textarea") as HTMLTextAreaElement).value).toBe("[]");
  });
});

import { describe, expect, it } from "vitest";
import {
  type BuildPlugin,
  canBuildWith,
  canRunWith,
  buildAdapterForContainer,
  collectUnifiedBuildAdapters,
  type UnifiedBuildProviderState,
  unifiedBuildConfigurationIssue,
} from "./unified-build";

/** A plugin with one container holding one build view and one adapter on it. */
const plugin = (id: string, title: string, order?: number, changes: Partial<BuildPlugin> = {}): BuildPlugin => ({
  id,
  enabled: true,
  manifest: {
    contributes: {
      activityBar: [{ id: "box", title, order }],
      views: [{ id: "panel", container: "box", type: "build" }],
      buildAdapters: [{ id: "adapter", view: "panel", type: "keil-uvprojx" }],
    },
  },
  ...changes,
});

describe("collectUnifiedBuildAdapters", () => {
  it("keys entries by plugin and adapter, with the container's title, order and view", () => {
    expect(collectUnifiedBuildAdapters([plugin("p", "Keil uVision", 3)])).toEqual([
      { key: "p:adapter", pluginId: "p", adapterId: "adapter", label: "Keil uVision", order: 3, type: "keil-uvprojx", viewId: "plugin:p:box" },
    ]);
  });

  it("sorts by order, then title (equal orders listed by title), then key", () => {
    const plugins = [plugin("z", "Zeta"), plugin("b", "Alpha", 0), plugin("a", "Alpha"), plugin("first", "Omega", -1), plugin("late", "Aaa", 5)];
    expect(collectUnifiedBuildAdapters(plugins, "en").map((entry) => entry.key)).toEqual([
      "first:adapter",
      "a:adapter",
      "b:adapter",
      "z:adapter",
      "late:adapter",
    ]);
  });

  const broken = (contributes: object): Partial<BuildPlugin> => ({ manifest: { contributes } });
  it.each([
    ["a disabled plugin", { enabled: false }],
    ["a plugin with a validation error", { validationError: "bad manifest" }],
    ["a plugin without a manifest", { manifest: null }],
    ["an adapter on a view that is not a build view", broken({ activityBar: [{ id: "box", title: "T" }], views: [{ id: "panel", container: "box", type: "tree" }], buildAdapters: [{ id: "a", view: "panel", type: "t" }] })],
    ["an adapter on a missing view", broken({ activityBar: [{ id: "box", title: "T" }], views: [], buildAdapters: [{ id: "a", view: "panel", type: "t" }] })],
    ["a view in a container the plugin does not have", broken({ activityBar: [], views: [{ id: "panel", container: "box", type: "build" }], buildAdapters: [{ id: "a", view: "panel", type: "t" }] })],
  ])("leaves out %s", (_name, changes) => {
    expect(collectUnifiedBuildAdapters([plugin("p", "T", 0, changes)])).toEqual([]);
  });
});

describe("build control configuration", () => {
  const keil = (installation: unknown, target = "Blinky"): UnifiedBuildProviderState => ({ type: "keil-uvprojx", target, installation });
  const qt = (cmakeGenerated: boolean, target = "app"): UnifiedBuildProviderState => ({
    type: "qt-qmake-cmake",
    target,
    cmakeGenerated,
    targets: [
      { name: "app", runnable: true },
      { name: "core", runnable: false },
      { name: "internals", runnable: true, requiresPrivateBuild: true },
    ],
  });
  it.each([
    ["Keil without an installation", keil(null), "buildControl.keilRequired", false, false],
    ["Keil with an installation", keil({ uv4Path: "/opt/keil/UV4.exe" }), null, true, false],
    ["Keil without a target", keil({ uv4Path: "x" }, ""), null, false, false],
    ["Qt not yet converted", qt(false), "buildControl.qtCmakeRequired", false, false],
    ["Qt with a program target", qt(true), null, true, true],
    ["Qt with a library target", qt(true, "core"), null, true, false],
    ["Qt with a private-build target", qt(true, "internals"), "buildControl.qtPrivateRequired", false, false],
    ["Qt with a target the inspection lacks", qt(true, "gone"), null, true, false],
  ])("%s", (_name, provider, issue, build, run) => {
    expect(unifiedBuildConfigurationIssue(provider)).toBe(issue);
    expect(canBuildWith(provider)).toBe(build);
    expect(canRunWith(provider)).toBe(run);
  });
});

describe("buildAdapterForContainer", () => {
  const twoContainers: BuildPlugin = {
    id: "p",
    enabled: true,
    manifest: {
      contributes: {
        activityBar: [
          { id: "tools", title: "Tools" },
          { id: "box", title: "Keil uVision" },
        ],
        views: [
          { id: "tree", container: "tools", type: "tree" },
          { id: "panel", container: "box", type: "build" },
        ],
        buildAdapters: [
          { id: "on-tree", view: "tree", type: "qt-qmake-cmake" },
          { id: "adapter", view: "panel", type: "keil-uvprojx" },
        ],
      },
    },
  };
  it.each([
    ["the container of the adapter's build view", "box", { adapterId: "adapter", type: "keil-uvprojx", title: "Keil uVision" }],
    ["a container whose view an adapter names but is not a build view", "tools", null],
    ["a container the plugin does not have", "gone", null],
  ])("finds %s", (_name, containerId, expected) => {
    expect(buildAdapterForContainer(twoContainers, containerId)).toEqual(expected);
  });
});

import { describe, expect, it } from "vitest";
import {
  applyBuildOutputEvent,
  buildOutputHeaderKey,
  type BuildOutputRun,
  type BuildOutputStart,
  projectBaseName,
} from "./build-output-model";

const start = (runId: string, action: "build" | "run" = "build"): BuildOutputStart => ({
  type: "start",
  runId,
  adapterKey: "brackwen.qt-qmake-cmake:qt-qmake-cmake",
  providerLabel: "Qt CMake",
  projectFile: "/work/app/app.pro",
  target: "app",
  action,
});

describe("build output events", () => {
  it("a start replaces the run with an empty running one", () => {
    const finished = applyBuildOutputEvent(applyBuildOutputEvent(null, start("a:1:1")), {
      type: "finish",
      runId: "a:1:1",
      success: true,
      content: "done",
    });
    const next = applyBuildOutputEvent(finished, start("a:2:2", "run"));
    expect(next).toStrictEqual({
      runId: "a:2:2",
      adapterKey: "brackwen.qt-qmake-cmake:qt-qmake-cmake",
      providerLabel: "Qt CMake",
      projectFile: "/work/app/app.pro",
      target: "app",
      action: "run",
      status: "running",
      content: "",
    });
  });

  it.each([
    ["the same run succeeding", "a:2:2", true, { status: "succeeded", content: "out" }],
    ["the same run failing", "a:2:2", false, { status: "failed", content: "out" }],
    ["an older run finishing after a new start", "a:1:1", true, { status: "running", content: "" }],
  ] as const)("a finish of %s", (_name, runId, success, expected) => {
    let run = applyBuildOutputEvent(null, start("a:1:1"));
    run = applyBuildOutputEvent(run, start("a:2:2"));
    run = applyBuildOutputEvent(run, { type: "finish", runId, success, content: "out" });
    expect(run).toMatchObject({ runId: "a:2:2", ...expected });
  });

  it("a finish without a run leaves none", () => {
    expect(applyBuildOutputEvent(null, { type: "finish", runId: "x", success: true, content: "" })).toBeNull();
  });
});

describe("build output header", () => {
  const run = (action: "build" | "run", status: BuildOutputRun["status"]): BuildOutputRun => ({
    ...start("r", action),
    status,
    content: "",
  });
  it.each([
    [null, "buildOutput.empty"],
    [run("build", "running"), "buildControl.buildStarted"],
    [run("run", "running"), "buildControl.runStarted"],
    [run("build", "succeeded"), "buildControl.buildSucceeded"],
    [run("run", "succeeded"), "buildControl.runSucceeded"],
    [run("build", "failed"), "buildControl.actionFailed"],
    [run("run", "failed"), "buildControl.actionFailed"],
  ])("%j reads %s", (value, key) => {
    expect(buildOutputHeaderKey(value)).toBe(key);
  });

  it.each([
    ["/work/app/app.pro", "app.pro"],
    ["C:\\Keil\\blinky.uvprojx", "blinky.uvprojx"],
    ["plain.pro", "plain.pro"],
    ["/work/dir/", "dir"],
    ["", ""],
  ])("the project %s shows as %s", (path, name) => {
    expect(projectBaseName(path)).toBe(name);
  });
});

// The bottom panel's build output: the last build or run started from the
// build control, and which of the panel's two views is shown.

export type BuildAction = "build" | "run";
export type BuildRunStatus = "running" | "succeeded" | "failed";

export type BuildOutputRun = {
  runId: string;
  adapterKey: string;
  providerLabel: string;
  projectFile: string;
  target: string;
  action: BuildAction;
  status: BuildRunStatus;
  content: string;
};

export type BuildOutputStart = { type: "start" } & Omit<BuildOutputRun, "status" | "content">;
export type BuildOutputFinish = { type: "finish"; runId: string; success: boolean; content: string };
export type BuildOutputEvent = BuildOutputStart | BuildOutputFinish;

export type BottomPanelView = "terminal" | "build-output";

/** A start replaces the shown run; a finish applies only to the run it names. */
export function applyBuildOutputEvent(run: BuildOutputRun | null, event: BuildOutputEvent): BuildOutputRun | null {
  if (event.type === "start") {
    const { runId, adapterKey, providerLabel, projectFile, target, action } = event;
    return { runId, adapterKey, providerLabel, projectFile, target, action, status: "running", content: "" };
  }
  if (run === null || run.runId !== event.runId) return run;
  return { ...run, status: event.success ? "succeeded" : "failed", content: event.content };
}

/** The header's message key: what runs or how it ended, or the empty panel. */
export function buildOutputHeaderKey(run: BuildOutputRun | null): string {
  if (run === null) return "buildOutput.empty";
  if (run.status === "running") return run.action === "run" ? "buildControl.runStarted" : "buildControl.buildStarted";
  if (run.status === "succeeded") return run.action === "run" ? "buildControl.runSucceeded" : "buildControl.buildSucceeded";
  return "buildControl.actionFailed";
}

/** The base name of a project path, by either separator. */
export function projectBaseName(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== "");
  return parts[parts.length - 1] ?? "";
}

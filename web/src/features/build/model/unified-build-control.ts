// What the build control does with its adapters: inspect each with the
// workspace's stored choices, and build or run the chosen target one action at
// a time, publishing the output to the bottom panel.

import { i18nMessage, type StatusMessage } from "../../../shared/i18n/model/translate";
import type { BuildOutputEvent } from "../../../workbench/build-output/model/build-output-model";
import type { BuildApi, KeilInspection, KeilInstallation, QtInspection } from "../build-api";
import { type BuildSelection, isQtBuildProfile, type QtBuildProfile, type UnifiedBuildPreferences } from "./build-records";
import { formatUnifiedBuildCommand } from "./format-command";
import {
  KEIL_ADAPTER_TYPE,
  QT_CMAKE_ADAPTER_TYPE,
  type UnifiedBuildAdapter,
  type UnifiedBuildProviderState,
} from "./unified-build";

export type KeilBuildProvider = {
  entry: UnifiedBuildAdapter;
  type: typeof KEIL_ADAPTER_TYPE;
  inspection: KeilInspection;
  projectFile: string;
  target: string;
  installation: KeilInstallation | null;
};
export type QtBuildProvider = {
  entry: UnifiedBuildAdapter;
  type: typeof QT_CMAKE_ADAPTER_TYPE;
  inspection: QtInspection;
  projectFile: string;
  target: string;
  profile: QtBuildProfile;
};
export type UnifiedBuildProvider = KeilBuildProvider | QtBuildProvider;

/** The stored target when the inspection still has it, else the first runnable one, else the first. */
export function pickQtTarget(inspection: QtInspection, stored: string | undefined): string {
  const targets = inspection.targets;
  if (stored && targets.some((target) => target.name === stored)) return stored;
  return (targets.find((target) => target.runnable) ?? targets[0])?.name ?? "";
}

export function pickKeilTarget(inspection: KeilInspection, stored: string | undefined): string {
  if (stored && inspection.targets.some((target) => target.name === stored)) return stored;
  return inspection.targets[0]?.name ?? "";
}

/**
 * Inspects one adapter with its stored selection. A stored Qt project that no
 * longer inspects is dropped and the workspace inspected without it; a Keil
 * installation that is not found leaves the provider without one.
 */
export async function inspectUnifiedBuildAdapter(
  api: BuildApi,
  workspacePath: string,
  entry: UnifiedBuildAdapter,
  selection: BuildSelection,
  keilDirectory: string,
): Promise<UnifiedBuildProvider> {
  if (entry.type === QT_CMAKE_ADAPTER_TYPE) {
    let inspection: QtInspection;
    try {
      inspection = await api.inspectQtCmakeProject(workspacePath, selection.projectFile);
    } catch (error) {
      if (!selection.projectFile) throw error;
      inspection = await api.inspectQtCmakeProject(workspacePath, null);
    }
    return {
      entry,
      type: QT_CMAKE_ADAPTER_TYPE,
      inspection,
      projectFile: inspection.projectFile,
      target: pickQtTarget(inspection, selection.target),
      profile: isQtBuildProfile(selection.profile) ? selection.profile : "Debug",
    };
  }
  if (entry.type === KEIL_ADAPTER_TYPE) {
    const inspection = await api.inspectKeilProject(workspacePath, selection.projectFile);
    const installation = await api.detectKeilInstallation(keilDirectory).catch(() => null);
    return {
      entry,
      type: KEIL_ADAPTER_TYPE,
      inspection,
      projectFile: inspection.projectFile,
      target: pickKeilTarget(inspection, selection.target),
      installation,
    };
  }
  throw new Error(`Unsupported build adapter type: ${entry.type}`);
}

export type UnifiedBuildLoad = { providers: UnifiedBuildProvider[]; errors: string[]; selectedKey: string | null };

/** Every adapter inspected at once; the ones that fail are left out and their errors kept. */
export async function loadUnifiedBuildProviders(
  api: BuildApi,
  workspacePath: string | null,
  adapters: readonly UnifiedBuildAdapter[],
  preferences: UnifiedBuildPreferences,
  keilDirectory: string,
): Promise<UnifiedBuildLoad> {
  if (!workspacePath || adapters.length === 0) return { providers: [], errors: [], selectedKey: null };
  const settled = await Promise.allSettled(
    adapters.map((entry) =>
      inspectUnifiedBuildAdapter(api, workspacePath, entry, preferences.selections[entry.key] ?? {}, keilDirectory),
    ),
  );
  const providers: UnifiedBuildProvider[] = [];
  const errors: string[] = [];
  for (const result of settled) {
    if (result.status === "fulfilled") providers.push(result.value);
    else errors.push(result.reason instanceof Error ? result.reason.message : String(result.reason));
  }
  const stored = preferences.providerKey;
  const selectedKey = providers.some((provider) => provider.entry.key === stored) ? stored! : (providers[0]?.entry.key ?? null);
  return { providers, errors, selectedKey };
}

export function providerSelection(provider: UnifiedBuildProvider): BuildSelection {
  return provider.type === QT_CMAKE_ADAPTER_TYPE
    ? { projectFile: provider.projectFile, profile: provider.profile, target: provider.target }
    : { projectFile: provider.projectFile, target: provider.target };
}

/** The project's file name, the Qt profile and the target, joined by " · ". */
export function providerSummary(provider: UnifiedBuildProvider): string {
  const name = provider.projectFile.split(/[\\/]/).pop() ?? "";
  const parts = [name, provider.type === QT_CMAKE_ADAPTER_TYPE ? provider.profile : "", provider.target];
  return parts.filter((part) => part !== "").join(" · ");
}

export function providerDecisionState(provider: UnifiedBuildProvider): UnifiedBuildProviderState {
  return provider.type === KEIL_ADAPTER_TYPE
    ? { type: KEIL_ADAPTER_TYPE, target: provider.target, installation: provider.installation }
    : {
        type: QT_CMAKE_ADAPTER_TYPE,
        target: provider.target,
        cmakeGenerated: provider.inspection.cmakeGenerated,
        targets: provider.inspection.targets,
      };
}

export type UnifiedBuildAction = "build" | "run";

export type UnifiedBuildRunnerHooks = {
  api: BuildApi;
  workspacePath: () => string | null;
  publish: (event: BuildOutputEvent) => void;
  status: (message: StatusMessage) => void;
  localizeError: (error: unknown) => string;
  /** Called before the action starts (the control closes its menu). */
  onStart?: () => void;
  now?: () => number;
};

export const KEIL_RUN_UNSUPPORTED = "The selected build provider does not support running targets";
export const KEIL_NOT_DETECTED = "Keil uVision has not been detected";

/**
 * `executeUnifiedBuildAction` of one build control: a second action while one
 * runs is refused (the call answers false). Qt builds and runs use the
 * inspection's default build directory and detected Qt prefix: the control
 * builds what the project defines, not what the panel is being edited to.
 */
export function createUnifiedBuildRunner(hooks: UnifiedBuildRunnerHooks) {
  let counter = 0;
  let running = false;
  const now = hooks.now ?? Date.now;

  async function call(provider: UnifiedBuildProvider, action: UnifiedBuildAction, workspacePath: string) {
    if (provider.type === QT_CMAKE_ADAPTER_TYPE) {
      const request = {
        workspacePath,
        projectFile: provider.projectFile,
        buildDirectory: provider.inspection.defaultBuildDirectory,
        profile: provider.profile,
        target: provider.target,
        qtPrefix: provider.inspection.detectedQtPrefix ?? "",
      };
      return action === "run" ? hooks.api.runQtCmakeTarget(request) : hooks.api.buildQtCmakeTarget(request);
    }
    if (action === "run") throw new Error(KEIL_RUN_UNSUPPORTED);
    if (!provider.installation) throw new Error(KEIL_NOT_DETECTED);
    return hooks.api.buildKeilTarget({
      workspacePath,
      projectFile: provider.projectFile,
      target: provider.target,
      keilDirectory: provider.installation.directory,
    });
  }

  async function executeUnifiedBuildAction(provider: UnifiedBuildProvider, action: UnifiedBuildAction): Promise<boolean> {
    const workspacePath = hooks.workspacePath();
    if (running || !workspacePath) return false;
    running = true;
    counter += 1;
    const runId = `${provider.entry.key}:${now()}:${counter}`;
    const target = provider.target;
    hooks.onStart?.();
    hooks.publish({
      type: "start",
      runId,
      adapterKey: provider.entry.key,
      providerLabel: provider.entry.label,
      projectFile: provider.projectFile,
      target,
      action,
    });
    hooks.status(i18nMessage(action === "run" ? "buildControl.runStarted" : "buildControl.buildStarted", { target }));
    try {
      const result = await call(provider, action, workspacePath);
      const success = result.success === true;
      hooks.publish({ type: "finish", runId, success, content: formatUnifiedBuildCommand(result) });
      const key = !success ? "buildControl.actionFailed" : action === "run" ? "buildControl.runSucceeded" : "buildControl.buildSucceeded";
      hooks.status(i18nMessage(key, { target }));
    } catch (error) {
      const text = hooks.localizeError(error);
      hooks.publish({ type: "finish", runId, success: false, content: text });
      hooks.status({ type: "error", text: error instanceof Error ? error.message : String(error) });
    } finally {
      running = false;
    }
    return true;
  }

  return { executeUnifiedBuildAction, isRunning: () => running };
}

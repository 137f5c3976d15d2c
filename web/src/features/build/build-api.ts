// The build integrations' records as the panels read them, and the calls that
// reach them. A project file or Qt prefix left empty travels as absent, so the
// backend picks the workspace's own project and the detected Qt.

import * as keil from "../../platform/bridge/commands/keil-integration";
import * as qt from "../../platform/bridge/commands/qt-cmake-integration";
import type { QtBuildProfile } from "./model/build-records";
import { withoutEmptyFields } from "./model/build-records";
import type { ProcessRunResult } from "./model/format-command";

export type { ProcessRunResult } from "./model/format-command";

export type KeilTargetKind = "executable" | "library" | "unknown";
export type KeilTarget = {
  name: string;
  device: string;
  outputDirectory: string;
  outputName: string;
  kind: KeilTargetKind;
  compiler: string;
};
export type KeilInspection = { projectFile: string; availableProjects: string[]; targets: KeilTarget[] };
export type KeilInstallation = { directory: string; executable: string };
export type KeilInstallationSearchResult = { installation: KeilInstallation | null; stopped: boolean };

export type QtTarget = {
  name: string;
  projectFile: string;
  kind: "application" | "library";
  runnable: boolean;
  console: boolean;
  requiresPrivateBuild: boolean;
};
export type QtInspection = {
  projectFile: string;
  availableProjects: string[];
  sourceDirectory: string;
  cmakeFile: string;
  cmakeExists: boolean;
  cmakeGenerated: boolean;
  defaultBuildDirectory: string;
  detectedQtPrefix: string | null;
  defaultGenerator: string;
  defaultArchitecture: string;
  warnings: string[];
  targets: QtTarget[];
};
export type QtConversion = { inspection: QtInspection; writtenFiles: string[] };

export type KeilBuildRequest = { workspacePath: string; projectFile?: string; target: string; keilDirectory: string };
export type QtConfigureRequest = {
  workspacePath: string;
  projectFile?: string;
  buildDirectory: string;
  qtPrefix?: string;
  generator: string;
  architecture: string;
  privateBuild: boolean;
};
export type QtTargetRequest = {
  workspacePath: string;
  projectFile?: string;
  buildDirectory: string;
  profile: QtBuildProfile;
  target: string;
  qtPrefix?: string;
};

const orAbsent = (text: string | null | undefined): string | null => (text ? text : null);

export function inspectKeilProject(workspacePath: string, projectFile?: string | null): Promise<KeilInspection> {
  return keil.keilInspect({ workspacePath, projectFile: orAbsent(projectFile) }) as unknown as Promise<KeilInspection>;
}

export function detectKeilInstallation(directory?: string | null): Promise<KeilInstallation> {
  return keil.keilDetectInstallation({ keilDirectory: orAbsent(directory) }) as unknown as Promise<KeilInstallation>;
}

export function searchKeilInstallation(): Promise<KeilInstallationSearchResult> {
  return keil.keilSearchInstallation() as unknown as Promise<KeilInstallationSearchResult>;
}

export function stopKeilInstallationSearch(): Promise<boolean> {
  return keil.keilStopInstallationSearch();
}

export function keilBuildRequest(request: KeilBuildRequest): KeilBuildRequest {
  return withoutEmptyFields(request, ["projectFile"]) as KeilBuildRequest;
}

export function buildKeilTarget(request: KeilBuildRequest): Promise<ProcessRunResult> {
  return keil.keilBuild({ request: keilBuildRequest(request) }) as unknown as Promise<ProcessRunResult>;
}

export function rebuildKeilTarget(request: KeilBuildRequest): Promise<ProcessRunResult> {
  return keil.keilRebuild({ request: keilBuildRequest(request) }) as unknown as Promise<ProcessRunResult>;
}

export function inspectQtCmakeProject(workspacePath: string, projectFile?: string | null): Promise<QtInspection> {
  return qt.qtCmakeInspect({ workspacePath, projectFile: orAbsent(projectFile) }) as unknown as Promise<QtInspection>;
}

export function convertQtCmakeProject(workspacePath: string, projectFile: string | null, overwrite: boolean): Promise<QtConversion> {
  return qt.qtCmakeConvert({ workspacePath, projectFile: orAbsent(projectFile), overwrite }) as unknown as Promise<QtConversion>;
}

export function configureQtCmakeProject(request: QtConfigureRequest): Promise<ProcessRunResult> {
  const sent = withoutEmptyFields(request, ["projectFile", "qtPrefix"]);
  return qt.qtCmakeConfigure({ request: sent }) as unknown as Promise<ProcessRunResult>;
}

export function qtTargetRequest(request: QtTargetRequest): QtTargetRequest {
  return withoutEmptyFields(request, ["projectFile", "qtPrefix"]) as QtTargetRequest;
}

export function buildQtCmakeTarget(request: QtTargetRequest): Promise<ProcessRunResult> {
  return qt.qtCmakeBuild({ request: qtTargetRequest(request) }) as unknown as Promise<ProcessRunResult>;
}

export function cleanQtCmakeTarget(request: QtTargetRequest): Promise<ProcessRunResult> {
  return qt.qtCmakeClean({ request: qtTargetRequest(request) }) as unknown as Promise<ProcessRunResult>;
}

export function runQtCmakeTarget(request: QtTargetRequest): Promise<ProcessRunResult> {
  return qt.qtCmakeRun({ request: qtTargetRequest(request) }) as unknown as Promise<ProcessRunResult>;
}

/** The calls the build control makes, replaceable in tests. */
export type BuildApi = {
  inspectKeilProject: typeof inspectKeilProject;
  detectKeilInstallation: typeof detectKeilInstallation;
  buildKeilTarget: typeof buildKeilTarget;
  inspectQtCmakeProject: typeof inspectQtCmakeProject;
  buildQtCmakeTarget: typeof buildQtCmakeTarget;
  runQtCmakeTarget: typeof runQtCmakeTarget;
};

export const bridgeBuildApi: BuildApi = {
  inspectKeilProject,
  detectKeilInstallation,
  buildKeilTarget,
  inspectQtCmakeProject,
  buildQtCmakeTarget,
  runQtCmakeTarget,
};

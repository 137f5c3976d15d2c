import { useCallback, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import {
  buildQtCmakeTarget,
  cleanQtCmakeTarget,
  configureQtCmakeProject,
  convertQtCmakeProject,
  inspectQtCmakeProject,
  type ProcessRunResult,
  type QtInspection,
  runQtCmakeTarget,
} from "./build-api";
import { QT_BUILD_PROFILES, type QtBuildProfile } from "./model/build-records";
import { BuildPanel, type BuildPanelAdapter, useBuildPanel } from "./BuildPanel";
import { BuildPanelField, BuildPanelSection, type PanelOutput, textMessage } from "./BuildPanelParts";
import { formatQtCmakeCommand } from "./model/format-command";
import { pickQtTarget } from "./model/unified-build-control";

type QtSettings = { buildDirectory: string; qtPrefix: string; generator: string; architecture: string };

const settingsOf = (inspection: QtInspection): QtSettings => ({
  buildDirectory: inspection.defaultBuildDirectory,
  qtPrefix: inspection.detectedQtPrefix ?? "",
  generator: inspection.defaultGenerator,
  architecture: inspection.defaultArchitecture,
});

/** The Qt integration's part of the build panel: its commands, target kinds, texts and class names. */
export const qtCmakeBuildAdapter: BuildPanelAdapter<QtInspection> = {
  kind: "qt-cmake",
  inspect: inspectQtCmakeProject,
  pickTarget: pickQtTarget,
  targetKindKey: (target) => (target.kind === "library" ? "qtCmake.library" : "qtCmake.application"),
  labels: {
    refresh: "qtCmake.refresh",
    workspaceRequired: "qtCmake.workspaceRequired",
    inspecting: "qtCmake.inspecting",
    inspectComplete: "qtCmake.inspectComplete",
    project: "qtCmake.project",
    target: "qtCmake.target",
    output: "qtCmake.output",
  },
  classNames: { projectSection: "qt-cmake-project", projectSelect: "qt-cmake-project-select", targetSelect: "qt-cmake-target" },
};

/** The Qt plugin's side panel: inspect, convert to CMake, configure, build, clean and run. */
export function QtCmakeBuildPanel({ title, workspacePath }: { title: string; workspacePath: string | null }) {
  const { t } = useI18n();
  const [profile, setProfile] = useState<QtBuildProfile>("Debug");
  const [settings, setSettings] = useState<QtSettings>({ buildDirectory: "", qtPrefix: "", generator: "", architecture: "" });
  const [privateBuild, setPrivateBuild] = useState(false);
  /** A new workspace or another project sets the build settings to its inspection's defaults. */
  const takeSettings = useCallback((next: QtInspection, resetSettings: boolean) => {
    if (resetSettings) setSettings(settingsOf(next));
  }, []);
  const panel = useBuildPanel(qtCmakeBuildAdapter, workspacePath, takeSettings);
  const { inspection, projectFile, target, busy, run, takeInspection } = panel;

  const processOutput = (result: ProcessRunResult): PanelOutput => ({
    message: textMessage(formatQtCmakeCommand(result)),
    success: result.success === true,
  });

  const targetRequest = () => ({
    workspacePath: workspacePath ?? "",
    projectFile,
    buildDirectory: settings.buildDirectory,
    profile,
    target,
    qtPrefix: settings.qtPrefix,
  });

  const chosen = inspection?.targets.find((item) => item.name === target) ?? null;
  const generated = inspection?.cmakeGenerated === true;
  const foreignCmake = inspection ? inspection.cmakeExists && !inspection.cmakeGenerated : false;
  const ready = Boolean(workspacePath && inspection) && busy === null;
  const targetReady = ready && generated && chosen !== null && (!chosen.requiresPrivateBuild || privateBuild);
  const kitLine = [settings.generator || t("qtCmake.defaultGenerator"), settings.architecture || t("qtCmake.defaultArchitecture")].join(" · ");
  const setting = (key: keyof QtSettings) => (event: { target: { value: string } }) =>
    setSettings((current) => ({ ...current, [key]: event.target.value }));

  return (
    <BuildPanel
      adapter={qtCmakeBuildAdapter}
      panel={panel}
      title={title}
      onTargetChosen={(name, current) => {
        if (current.targets.find((item) => item.name === name)?.requiresPrivateBuild) setPrivateBuild(true);
      }}
      afterProject={() => (
        <>
          <p className="build-panel-status qt-cmake-kit">
            {t("qtCmake.kit")}: {kitLine}
          </p>
          <BuildPanelField label={t("qtCmake.profile")}>
            <select
              className="build-panel-select qt-cmake-profile"
              value={profile}
              disabled={busy !== null}
              onChange={(event) => setProfile(event.target.value as QtBuildProfile)}
            >
              {QT_BUILD_PROFILES.map((item) => (
                <option key={item} value={item}>
                  {item}
                </option>
              ))}
            </select>
          </BuildPanelField>
        </>
      )}
      footer={(inspection, workspacePath) => (
        <>
          <BuildPanelSection title={t("qtCmake.settings")} className="qt-cmake-settings">
            <BuildPanelField label={t("qtCmake.qtPrefix")}>
              <input className="build-panel-input qt-cmake-prefix" value={settings.qtPrefix} disabled={busy !== null} onChange={setting("qtPrefix")} />
            </BuildPanelField>
            <BuildPanelField label={t("qtCmake.generator")}>
              <input className="build-panel-input qt-cmake-generator" value={settings.generator} disabled={busy !== null} onChange={setting("generator")} />
            </BuildPanelField>
            <BuildPanelField label={t("qtCmake.architecture")}>
              <input className="build-panel-input qt-cmake-architecture" value={settings.architecture} disabled={busy !== null} onChange={setting("architecture")} />
            </BuildPanelField>
            <BuildPanelField label={t("qtCmake.buildDirectory")}>
              <input className="build-panel-input qt-cmake-build-directory" value={settings.buildDirectory} disabled={busy !== null} onChange={setting("buildDirectory")} />
            </BuildPanelField>
            <label className="build-panel-check">
              <input type="checkbox" className="qt-cmake-private" checked={privateBuild} disabled={busy !== null} onChange={(event) => setPrivateBuild(event.target.checked)} />
              <span>{t("qtCmake.privateBuild")}</span>
            </label>
            {foreignCmake && <p className="build-panel-note qt-cmake-existing">{t("qtCmake.existingCmake")}</p>}
          </BuildPanelSection>

          <div className="build-panel-buttons qt-cmake-actions">
            <button
              type="button"
              className="build-panel-button qt-cmake-convert"
              disabled={!ready || foreignCmake}
              onClick={() =>
                void run(
                  "convert",
                  () => convertQtCmakeProject(workspacePath, projectFile, generated),
                  (conversion) => {
                    takeInspection(conversion.inspection, false);
                    const lines = [t("qtCmake.convertComplete"), ...conversion.writtenFiles.map((file) => `- ${file}`)];
                    return { message: textMessage(lines.join("\n")), success: true };
                  },
                )
              }
            >
              {t(generated ? "qtCmake.regenerate" : "qtCmake.convert")}
            </button>
            <button
              type="button"
              className="build-panel-button qt-cmake-configure"
              disabled={!ready || !generated}
              onClick={() =>
                void run(
                  "configure",
                  () =>
                    configureQtCmakeProject({
                      workspacePath,
                      projectFile,
                      buildDirectory: settings.buildDirectory,
                      qtPrefix: settings.qtPrefix,
                      generator: settings.generator,
                      architecture: settings.architecture,
                      privateBuild,
                    }),
                  processOutput,
                )
              }
            >
              {t("qtCmake.configure")}
            </button>
            <button
              type="button"
              className="build-panel-button primary qt-cmake-build"
              disabled={!targetReady}
              onClick={() => void run("build", () => buildQtCmakeTarget(targetRequest()), processOutput)}
            >
              {t("qtCmake.build")}
            </button>
            <button
              type="button"
              className="build-panel-button qt-cmake-clean"
              disabled={!targetReady}
              onClick={() => void run("clean", () => cleanQtCmakeTarget(targetRequest()), processOutput)}
            >
              {t("qtCmake.clean")}
            </button>
            <button
              type="button"
              className="build-panel-button qt-cmake-run"
              disabled={!targetReady || !chosen?.runnable}
              onClick={() => void run("run", () => runQtCmakeTarget(targetRequest()), processOutput)}
            >
              {t("qtCmake.run")}
            </button>
          </div>

          {inspection.warnings.length > 0 && (
            <BuildPanelSection title={t("qtCmake.warnings", { count: inspection.warnings.length })} className="qt-cmake-warnings">
              <ul>
                {inspection.warnings.map((warning, index) => (
                  <li key={index}>{warning}</li>
                ))}
              </ul>
            </BuildPanelSection>
          )}
        </>
      )}
    />
  );
}

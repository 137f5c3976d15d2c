import { useCallback, useRef, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { i18nMessage } from "../../shared/i18n/model/translate";
import {
  buildQtCmakeTarget,
  cleanQtCmakeTarget,
  configureQtCmakeProject,
  convertQtCmakeProject,
  inspectQtCmakeProject,
  type ProcessRunResult,
  type QtInspection,
  runQtCmakeTarget,
} from "./model/build-api";
import { QT_BUILD_PROFILES, type QtBuildProfile } from "./model/build-records";
import {
  BuildPanelField,
  BuildPanelFrame,
  BuildPanelOutput,
  BuildPanelSection,
  errorMessage,
  type PanelOutput,
  textMessage,
} from "./BuildPanelParts";
import { formatQtCmakeCommand } from "./model/format-command";
import { pickQtTarget } from "./model/unified-build-control";
import { useWorkspaceInspection } from "./use-workspace-inspection";

type QtBusy = "inspect" | "convert" | "configure" | "build" | "clean" | "run";
type QtSettings = { buildDirectory: string; qtPrefix: string; generator: string; architecture: string };

const settingsOf = (inspection: QtInspection): QtSettings => ({
  buildDirectory: inspection.defaultBuildDirectory,
  qtPrefix: inspection.detectedQtPrefix ?? "",
  generator: inspection.defaultGenerator,
  architecture: inspection.defaultArchitecture,
});

/** The Qt plugin's side panel: inspect, convert to CMake, configure, build, clean and run. */
export function QtCmakeBuildPanel({ title, workspacePath }: { title: string; workspacePath: string | null }) {
  const { t } = useI18n();
  const [inspection, setInspection] = useState<QtInspection | null>(null);
  const [projectFile, setProjectFile] = useState("");
  const [profile, setProfile] = useState<QtBuildProfile>("Debug");
  const [target, setTarget] = useState("");
  const [settings, setSettings] = useState<QtSettings>({ buildDirectory: "", qtPrefix: "", generator: "", architecture: "" });
  const [privateBuild, setPrivateBuild] = useState(false);
  const [busy, setBusy] = useState<QtBusy | null>(null);
  const [output, setOutput] = useState<PanelOutput | null>(null);

  /** Takes an inspection; with `resetSettings` the build settings become its defaults. */
  const takeInspection = useCallback((next: QtInspection, resetSettings: boolean) => {
    setInspection(next);
    setProjectFile(next.projectFile);
    setTarget((current) => pickQtTarget(next, current));
    if (resetSettings) setSettings(settingsOf(next));
  }, []);

  // Replies that arrive after the workspace changed are dropped.
  const generation = useRef(0);
  // A new workspace forgets the old one's project, target and output, and inspects the new one.
  useWorkspaceInspection(workspacePath, generation, {
    inspect: (path) => inspectQtCmakeProject(path, null),
    forget: (inspecting) => {
      setInspection(null);
      setProjectFile("");
      setTarget("");
      setOutput(null);
      setBusy(inspecting ? "inspect" : null);
    },
    onInspection: (next) => {
      takeInspection(next, true);
      setBusy(null);
    },
    onError: (error) => {
      setOutput({ message: errorMessage(error), success: false });
      setBusy(null);
    },
  });

  const run = useCallback(
    async <T,>(action: QtBusy, work: () => Promise<T>, done: (value: T) => PanelOutput | null) => {
      const seen = generation.current;
      setBusy(action);
      try {
        const value = await work();
        if (seen !== generation.current) return;
        const shown = done(value);
        if (shown) setOutput(shown);
      } catch (error) {
        if (seen === generation.current) setOutput({ message: errorMessage(error), success: false });
      } finally {
        if (seen === generation.current) setBusy(null);
      }
    },
    [],
  );

  const reinspect = (project: string, resetSettings: boolean) => {
    if (!workspacePath) return;
    void run(
      "inspect",
      () => inspectQtCmakeProject(workspacePath, project),
      (next) => {
        takeInspection(next, resetSettings);
        return { message: i18nMessage("qtCmake.inspectComplete", { count: next.targets.length }), success: true };
      },
    );
  };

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
    <BuildPanelFrame
      title={title}
      kind="qt-cmake"
      busy={busy}
      refreshLabel={t("qtCmake.refresh")}
      onRefresh={workspacePath ? () => reinspect(projectFile, false) : undefined}
      refreshDisabled={busy !== null}
    >
      {!workspacePath ? (
        <p className="build-panel-note">{t("qtCmake.workspaceRequired")}</p>
      ) : (
        busy === "inspect" && !inspection && !output && <p className="build-panel-note">{t("qtCmake.inspecting")}</p>
      )}

      {workspacePath && inspection && (
        <>
          <BuildPanelSection className="qt-cmake-project">
            <BuildPanelField label={t("qtCmake.project")}>
              <select
                className="build-panel-select qt-cmake-project-select"
                value={projectFile}
                disabled={busy !== null}
                onChange={(event) => {
                  setProjectFile(event.target.value);
                  reinspect(event.target.value, true);
                }}
              >
                {inspection.availableProjects.map((project) => (
                  <option key={project} value={project}>
                    {project}
                  </option>
                ))}
              </select>
            </BuildPanelField>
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
            <BuildPanelField label={t("qtCmake.target")}>
              <select
                className="build-panel-select qt-cmake-target"
                value={target}
                disabled={busy !== null}
                onChange={(event) => {
                  const name = event.target.value;
                  setTarget(name);
                  if (inspection.targets.find((item) => item.name === name)?.requiresPrivateBuild) setPrivateBuild(true);
                }}
              >
                {inspection.targets.length === 0 && <option value="" />}
                {inspection.targets.map((item) => (
                  <option key={item.name} value={item.name}>
                    {`${item.name} (${t(item.kind === "library" ? "qtCmake.library" : "qtCmake.application")})`}
                  </option>
                ))}
              </select>
            </BuildPanelField>
          </BuildPanelSection>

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

      <BuildPanelOutput title={t("qtCmake.output")} output={output} />
    </BuildPanelFrame>
  );
}

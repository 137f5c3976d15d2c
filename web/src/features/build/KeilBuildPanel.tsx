import { useCallback, useEffect, useRef, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { i18nMessage, type StatusMessage } from "../../shared/i18n/model/translate";
import { pickDirectory } from "../../platform/bridge/dialogs";
import {
  buildKeilTarget,
  detectKeilInstallation,
  inspectKeilProject,
  type KeilInspection,
  type KeilInstallation,
  type KeilTargetKind,
  rebuildKeilTarget,
  searchKeilInstallation,
  stopKeilInstallationSearch,
} from "./model/build-api";
import { readKeilDirectory, writeKeilDirectory } from "./model/build-records";
import {
  BuildPanelField,
  BuildPanelFrame,
  BuildPanelOutput,
  BuildPanelSection,
  errorMessage,
  type PanelOutput,
  textMessage,
} from "./BuildPanelParts";
import { formatKeilCommand } from "./model/format-command";
import { useWorkspaceInspection } from "./use-workspace-inspection";

type KeilBusy = "inspect" | "detect" | "build" | "rebuild";

const KIND_KEYS: Record<KeilTargetKind, string> = {
  executable: "keil.executable",
  library: "keil.library",
  unknown: "keil.unknown",
};

/** The Keil plugin's side panel: project and target, the installation, builds. */
export function KeilBuildPanel({ title, workspacePath }: { title: string; workspacePath: string | null }) {
  const { t, formatMessage } = useI18n();
  const [inspection, setInspection] = useState<KeilInspection | null>(null);
  const [projectFile, setProjectFile] = useState("");
  const [target, setTarget] = useState("");
  const [output, setOutput] = useState<PanelOutput | null>(null);
  const [busy, setBusy] = useState<KeilBusy | null>(null);
  const [installation, setInstallation] = useState<KeilInstallation | null>(null);
  const [directory, setDirectory] = useState(() => readKeilDirectory());
  const [message, setMessage] = useState<StatusMessage | null>(null);
  const [searching, setSearching] = useState(false);
  const [stopping, setStopping] = useState(false);
  const mounted = useRef(true);

  const takeInspection = useCallback((next: KeilInspection) => {
    setInspection(next);
    setProjectFile(next.projectFile);
    setTarget((current) => (next.targets.some((item) => item.name === current) ? current : (next.targets[0]?.name ?? "")));
  }, []);

  // Replies that arrive after the workspace changed are dropped.
  const generation = useRef(0);
  // A new workspace forgets the old one's project, target and output, and inspects the new one.
  useWorkspaceInspection(workspacePath, generation, {
    inspect: (path) => inspectKeilProject(path, null),
    forget: (inspecting) => {
      setInspection(null);
      setProjectFile("");
      setTarget("");
      setOutput(null);
      setBusy(inspecting ? "inspect" : null);
    },
    onInspection: (next) => {
      takeInspection(next);
      setBusy(null);
    },
    onError: (error) => {
      setOutput({ message: errorMessage(error), success: false });
      setBusy(null);
    },
  });

  const inspect = useCallback(
    async (project: string | null, announce: boolean) => {
      if (!workspacePath) return;
      const seen = generation.current;
      setBusy("inspect");
      try {
        const next = await inspectKeilProject(workspacePath, project);
        if (seen !== generation.current) return;
        takeInspection(next);
        if (announce) setOutput({ message: i18nMessage("keil.inspectComplete", { count: next.targets.length }), success: true });
      } catch (error) {
        if (seen === generation.current) setOutput({ message: errorMessage(error), success: false });
      } finally {
        if (seen === generation.current) setBusy(null);
      }
    },
    [takeInspection, workspacePath],
  );

  const takeInstallation = useCallback((found: KeilInstallation) => {
    setInstallation(found);
    setDirectory(found.directory);
    setMessage(null);
    writeKeilDirectory(found.directory);
  }, []);

  const takeDetection = useCallback(
    (promise: Promise<KeilInstallation>) =>
      promise.then(
        (found) => {
          if (mounted.current) takeInstallation(found);
        },
        (error: unknown) => {
          if (!mounted.current) return;
          setInstallation(null);
          setMessage(errorMessage(error));
        },
      ),
    [takeInstallation],
  );

  const detect = async (dir: string) => {
    setBusy("detect");
    await takeDetection(detectKeilInstallation(dir));
    if (mounted.current) setBusy((current) => (current === "detect" ? null : current));
  };

  // Detect once with the stored directory; leaving the panel always stops a running search.
  useEffect(() => {
    mounted.current = true;
    void takeDetection(detectKeilInstallation(readKeilDirectory()));
    return () => {
      mounted.current = false;
      stopKeilInstallationSearch().catch(() => undefined);
    };
  }, [takeDetection]);

  const startSearch = async () => {
    setSearching(true);
    setStopping(false);
    setMessage(i18nMessage("keil.searchingInstallation"));
    try {
      const result = await searchKeilInstallation();
      if (!mounted.current) return;
      if (result.stopped) setMessage(i18nMessage("keil.searchStopped"));
      else if (result.installation) takeInstallation(result.installation);
      else setMessage(null);
    } catch (error) {
      if (mounted.current) setMessage(errorMessage(error));
    } finally {
      if (mounted.current) {
        setSearching(false);
        setStopping(false);
      }
    }
  };

  const stopSearch = async () => {
    setStopping(true);
    setMessage(i18nMessage("keil.stoppingSearch"));
    try {
      // False: no search was running to stop, so there is nothing to wait for.
      if (!(await stopKeilInstallationSearch()) && mounted.current) setStopping(false);
    } catch {
      if (mounted.current) setStopping(false);
    }
  };

  const browse = async () => {
    const picked = await pickDirectory().catch(() => null);
    if (!picked || !mounted.current) return;
    setDirectory(picked);
    await detect(picked);
  };

  const build = async (action: "build" | "rebuild") => {
    if (!workspacePath || !installation) return;
    const seen = generation.current;
    setBusy(action);
    try {
      const request = { workspacePath, projectFile, target, keilDirectory: installation.directory };
      const result = await (action === "rebuild" ? rebuildKeilTarget(request) : buildKeilTarget(request));
      if (seen === generation.current) setOutput({ message: textMessage(formatKeilCommand(result)), success: result.success === true });
    } catch (error) {
      if (seen === generation.current) setOutput({ message: errorMessage(error), success: false });
    } finally {
      if (seen === generation.current) setBusy(null);
    }
  };

  const controlsLocked = busy !== null || searching;
  const chosen = inspection?.targets.find((item) => item.name === target) ?? null;
  const canBuild = Boolean(workspacePath && inspection && chosen && installation) && !controlsLocked;
  const installationLine = searching
    ? formatMessage(message ?? i18nMessage("keil.searchingInstallation"))
    : installation
      ? t("keil.detected", { executable: installation.executable })
      : message
        ? formatMessage(message)
        : t("keil.notDetected");
  const orUnknown = (value: string) => (value.trim() === "" ? t("keil.unknown") : value);

  return (
    <BuildPanelFrame
      title={title}
      kind="keil"
      busy={busy ?? (searching ? "search" : null)}
      refreshLabel={t("keil.refresh")}
      onRefresh={workspacePath ? () => void inspect(projectFile, true) : undefined}
      refreshDisabled={controlsLocked}
    >
      {!workspacePath ? (
        <p className="build-panel-note">{t("keil.workspaceRequired")}</p>
      ) : (
        busy === "inspect" && !inspection && !output && <p className="build-panel-note">{t("keil.inspecting")}</p>
      )}

      <BuildPanelSection title={t("keil.installation")} className="keil-installation">
        <BuildPanelField label={t("keil.directory")}>
          <input
            className="build-panel-input keil-directory"
            value={directory}
            disabled={controlsLocked}
            onChange={(event) => {
              setDirectory(event.target.value);
              setInstallation(null);
              setMessage(null);
            }}
          />
        </BuildPanelField>
        <div className="build-panel-buttons">
          <button type="button" className="build-panel-button" disabled={controlsLocked} onClick={() => void browse()}>
            {t("keil.browse")}
          </button>
          <button type="button" className="build-panel-button" disabled={controlsLocked} onClick={() => void detect(directory.trim())}>
            {t("keil.detect")}
          </button>
          {searching ? (
            <button type="button" className="build-panel-button keil-search" disabled={stopping} onClick={() => void stopSearch()}>
              {t("keil.stopAutomaticDetection")}
            </button>
          ) : (
            <button type="button" className="build-panel-button keil-search" disabled={busy !== null} onClick={() => void startSearch()}>
              {t("keil.automaticDetection")}
            </button>
          )}
        </div>
        <p className="build-panel-hint">{t("keil.automaticDetectionDescription")}</p>
        <p className="build-panel-status keil-installation-line" data-detected={installation ? "true" : "false"}>
          {installationLine}
        </p>
      </BuildPanelSection>

      {workspacePath && inspection && (
        <BuildPanelSection className="keil-targets">
          <BuildPanelField label={t("keil.project")}>
            <select
              className="build-panel-select keil-project"
              value={projectFile}
              disabled={controlsLocked}
              onChange={(event) => {
                setProjectFile(event.target.value);
                void inspect(event.target.value, true);
              }}
            >
              {inspection.availableProjects.map((project) => (
                <option key={project} value={project}>
                  {project}
                </option>
              ))}
            </select>
          </BuildPanelField>
          <BuildPanelField label={t("keil.target")}>
            <select className="build-panel-select keil-target" value={target} disabled={controlsLocked} onChange={(event) => setTarget(event.target.value)}>
              {inspection.targets.length === 0 && <option value="" />}
              {inspection.targets.map((item) => (
                <option key={item.name} value={item.name}>
                  {`${item.name} (${t(KIND_KEYS[item.kind] ?? "keil.unknown")})`}
                </option>
              ))}
            </select>
          </BuildPanelField>
          {chosen && (
            <dl className="build-panel-details">
              <dt>{t("keil.device")}</dt>
              <dd>{orUnknown(chosen.device)}</dd>
              <dt>{t("keil.compiler")}</dt>
              <dd>{orUnknown(chosen.compiler)}</dd>
              <dt>{t("keil.outputName")}</dt>
              <dd>{orUnknown(chosen.outputName)}</dd>
              <dt>{t("keil.outputDirectory")}</dt>
              <dd>{orUnknown(chosen.outputDirectory)}</dd>
            </dl>
          )}
          <div className="build-panel-buttons">
            <button type="button" className="build-panel-button primary keil-build" disabled={!canBuild} onClick={() => void build("build")}>
              {t("keil.build")}
            </button>
            <button type="button" className="build-panel-button keil-rebuild" disabled={!canBuild} onClick={() => void build("rebuild")}>
              {t("keil.rebuild")}
            </button>
          </div>
        </BuildPanelSection>
      )}

      <BuildPanelOutput title={t("keil.output")} output={output} />
    </BuildPanelFrame>
  );
}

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
} from "./build-api";
import { readKeilDirectory, writeKeilDirectory } from "./model/build-records";
import { BuildPanel, type BuildPanelAdapter, useBuildPanel } from "./BuildPanel";
import { BuildPanelField, BuildPanelSection, errorMessage, textMessage } from "./BuildPanelParts";
import { formatKeilCommand } from "./model/format-command";

const KIND_KEYS: Record<KeilTargetKind, string> = {
  executable: "keil.executable",
  library: "keil.library",
  unknown: "keil.unknown",
};

/** The Keil integration's part of the build panel: its commands, target kinds, texts and class names. */
export const keilBuildAdapter: BuildPanelAdapter<KeilInspection> = {
  kind: "keil",
  inspect: inspectKeilProject,
  pickTarget: (next, current) => (next.targets.some((item) => item.name === current) ? current : (next.targets[0]?.name ?? "")),
  targetKindKey: (target) => KIND_KEYS[target.kind] ?? "keil.unknown",
  labels: {
    refresh: "keil.refresh",
    workspaceRequired: "keil.workspaceRequired",
    inspecting: "keil.inspecting",
    inspectComplete: "keil.inspectComplete",
    project: "keil.project",
    target: "keil.target",
    output: "keil.output",
  },
  classNames: { projectSection: "keil-targets", projectSelect: "keil-project", targetSelect: "keil-target" },
};

/** The Keil plugin's side panel: project and target, the installation, builds. */
export function KeilBuildPanel({ title, workspacePath }: { title: string; workspacePath: string | null }) {
  const { t, formatMessage } = useI18n();
  const panel = useBuildPanel(keilBuildAdapter, workspacePath);
  const { inspection, projectFile, target, busy, setBusy, run } = panel;
  const [installation, setInstallation] = useState<KeilInstallation | null>(null);
  const [directory, setDirectory] = useState(() => readKeilDirectory());
  const [message, setMessage] = useState<StatusMessage | null>(null);
  const [searching, setSearching] = useState(false);
  const [stopping, setStopping] = useState(false);
  const mounted = useRef(true);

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

  const build = (action: "build" | "rebuild") => {
    if (!workspacePath || !installation) return;
    const request = { workspacePath, projectFile, target, keilDirectory: installation.directory };
    void run(
      action,
      () => (action === "rebuild" ? rebuildKeilTarget(request) : buildKeilTarget(request)),
      (result) => ({ message: textMessage(formatKeilCommand(result)), success: result.success === true }),
    );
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
    <BuildPanel
      adapter={keilBuildAdapter}
      panel={panel}
      title={title}
      locked={searching}
      idleBusy={searching ? "search" : null}
      header={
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
      }
      afterTarget={() => (
        <>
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
            <button type="button" className="build-panel-button primary keil-build" disabled={!canBuild} onClick={() => build("build")}>
              {t("keil.build")}
            </button>
            <button type="button" className="build-panel-button keil-rebuild" disabled={!canBuild} onClick={() => build("rebuild")}>
              {t("keil.rebuild")}
            </button>
          </div>
        </>
      )}
    />
  );
}

import { type Dispatch, type ReactNode, type SetStateAction, useCallback, useRef, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { i18nMessage } from "../../shared/i18n/model/translate";
import { BuildPanelField, BuildPanelFrame, BuildPanelOutput, BuildPanelSection, errorMessage, type PanelOutput } from "./BuildPanelParts";
import { useWorkspaceInspection } from "./use-workspace-inspection";

/** What every build integration's inspection holds: the chosen project, the ones to choose from, the targets. */
export type BuildInspection<Target extends { name: string } = { name: string }> = {
  projectFile: string;
  availableProjects: string[];
  targets: Target[];
};

/**
 * What sets one build integration's side panel apart from another's in the
 * part they share: how it inspects, which target it keeps, and its texts and
 * class names. The integration's own controls are the slots of `BuildPanel`.
 */
export type BuildPanelAdapter<I extends BuildInspection> = {
  /** The frame's `data-build-panel`. */
  kind: string;
  inspect: (workspacePath: string, projectFile: string | null) => Promise<I>;
  /** The target chosen once an inspection arrives, given the one chosen before. */
  pickTarget: (inspection: I, current: string) => string;
  /** The message key of a target's kind, shown after its name in the selector. */
  targetKindKey: (target: I["targets"][number]) => string;
  labels: {
    refresh: string;
    workspaceRequired: string;
    inspecting: string;
    /** Shown after a re-inspection, with `count` targets. */
    inspectComplete: string;
    project: string;
    target: string;
    output: string;
  };
  classNames: { projectSection: string; projectSelect: string; targetSelect: string };
};

/** The state a build panel shares with its integration's controls. */
export type BuildPanelState<I extends BuildInspection> = {
  workspacePath: string | null;
  inspection: I | null;
  projectFile: string;
  target: string;
  setTarget: (target: string) => void;
  /** The action that runs ("inspect", "build", ...), or null; it disables the panel's controls. */
  busy: string | null;
  setBusy: Dispatch<SetStateAction<string | null>>;
  output: PanelOutput | null;
  /** Takes an inspection's project and target; `resetSettings` goes to the integration's own listener. */
  takeInspection: (next: I, resetSettings: boolean) => void;
  /**
   * Runs one action: busy while it runs, `done`'s output shown when it ends (a
   * null output keeps the last one), a failure shown as an error. A reply that
   * arrives after the workspace changed is dropped.
   */
  run: <T>(action: string, work: () => Promise<T>, done: (value: T) => PanelOutput | null) => Promise<void>;
  /** Inspects the workspace again with a project and reports how many targets it found. */
  reinspect: (project: string, resetSettings: boolean) => void;
  /** Chooses another project: shown at once, inspected with the settings reset to its defaults. */
  chooseProject: (project: string) => void;
};

/**
 * The shared state of a build panel: the workspace's inspection with the
 * chosen project and target, the running action and the last output. A new
 * workspace forgets the old one's and inspects the new folder (taken with
 * `resetSettings`). `onInspection` hears every inspection taken, so an
 * integration can set its own settings from it.
 */
export function useBuildPanel<I extends BuildInspection>(
  adapter: BuildPanelAdapter<I>,
  workspacePath: string | null,
  onInspection?: (next: I, resetSettings: boolean) => void,
): BuildPanelState<I> {
  const [inspection, setInspection] = useState<I | null>(null);
  const [projectFile, setProjectFile] = useState("");
  const [target, setTarget] = useState("");
  const [busy, setBusy] = useState<string | null>(null);
  const [output, setOutput] = useState<PanelOutput | null>(null);

  const takeInspection = useCallback(
    (next: I, resetSettings: boolean) => {
      setInspection(next);
      setProjectFile(next.projectFile);
      setTarget((current) => adapter.pickTarget(next, current));
      onInspection?.(next, resetSettings);
    },
    [adapter, onInspection],
  );

  // Replies that arrive after the workspace changed are dropped.
  const generation = useRef(0);
  // A new workspace forgets the old one's project, target and output, and inspects the new one.
  useWorkspaceInspection(workspacePath, generation, {
    inspect: (path) => adapter.inspect(path, null),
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

  const run = useCallback(async <T,>(action: string, work: () => Promise<T>, done: (value: T) => PanelOutput | null) => {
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
  }, []);

  const reinspect = (project: string, resetSettings: boolean) => {
    if (!workspacePath) return;
    void run(
      "inspect",
      () => adapter.inspect(workspacePath, project),
      (next) => {
        takeInspection(next, resetSettings);
        return { message: i18nMessage(adapter.labels.inspectComplete, { count: next.targets.length }), success: true };
      },
    );
  };

  const chooseProject = (project: string) => {
    setProjectFile(project);
    reinspect(project, true);
  };

  return { workspacePath, inspection, projectFile, target, setTarget, busy, setBusy, output, takeInspection, run, reinspect, chooseProject };
}

export type BuildPanelProps<I extends BuildInspection> = {
  adapter: BuildPanelAdapter<I>;
  panel: BuildPanelState<I>;
  title: string;
  /** Locks the controls while something other than an action runs (a search). */
  locked?: boolean;
  /** What the frame reports as busy while no action runs. */
  idleBusy?: string | null;
  /** The integration's section above the project, shown with or without a workspace. */
  header?: ReactNode;
  /** The integration's controls between the project and the target selectors. */
  afterProject?: (inspection: I, workspacePath: string) => ReactNode;
  /** The integration's controls after the target selector, in the same section. */
  afterTarget?: (inspection: I, workspacePath: string) => ReactNode;
  /** The integration's sections after the project's, while the workspace is inspected. */
  footer?: (inspection: I, workspacePath: string) => ReactNode;
  onTargetChosen?: (target: string, inspection: I) => void;
};

/**
 * A build integration's side panel: the refresh button, the workspace notes,
 * the project and target selectors and the last step's output, with the
 * integration's own controls in its slots.
 */
export function BuildPanel<I extends BuildInspection>(props: BuildPanelProps<I>) {
  const { t } = useI18n();
  const { adapter, panel } = props;
  const { labels, classNames } = adapter;
  const { workspacePath, inspection, projectFile, target, busy, output } = panel;
  const disabled = busy !== null || props.locked === true;

  return (
    <BuildPanelFrame
      title={props.title}
      kind={adapter.kind}
      busy={busy ?? props.idleBusy ?? null}
      refreshLabel={t(labels.refresh)}
      onRefresh={workspacePath ? () => panel.reinspect(projectFile, false) : undefined}
      refreshDisabled={disabled}
    >
      {!workspacePath ? (
        <p className="build-panel-note">{t(labels.workspaceRequired)}</p>
      ) : (
        busy === "inspect" && !inspection && !output && <p className="build-panel-note">{t(labels.inspecting)}</p>
      )}

      {props.header}

      {workspacePath && inspection && (
        <>
          <BuildPanelSection className={classNames.projectSection}>
            <BuildPanelField label={t(labels.project)}>
              <select
                className={`build-panel-select ${classNames.projectSelect}`}
                value={projectFile}
                disabled={disabled}
                onChange={(event) => panel.chooseProject(event.target.value)}
              >
                {inspection.availableProjects.map((project) => (
                  <option key={project} value={project}>
                    {project}
                  </option>
                ))}
              </select>
            </BuildPanelField>
            {props.afterProject?.(inspection, workspacePath)}
            <BuildPanelField label={t(labels.target)}>
              <select
                className={`build-panel-select ${classNames.targetSelect}`}
                value={target}
                disabled={disabled}
                onChange={(event) => {
                  const name = event.target.value;
                  panel.setTarget(name);
                  props.onTargetChosen?.(name, inspection);
                }}
              >
                {inspection.targets.length === 0 && <option value="" />}
                {inspection.targets.map((item) => (
                  <option key={item.name} value={item.name}>
                    {`${item.name} (${t(adapter.targetKindKey(item))})`}
                  </option>
                ))}
              </select>
            </BuildPanelField>
            {props.afterTarget?.(inspection, workspacePath)}
          </BuildPanelSection>
          {props.footer?.(inspection, workspacePath)}
        </>
      )}

      <BuildPanelOutput title={t(labels.output)} output={output} />
    </BuildPanelFrame>
  );
}

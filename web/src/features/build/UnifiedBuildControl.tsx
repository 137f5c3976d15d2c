import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import type { StatusMessage } from "../../shared/i18n/model/translate";
import { installDismissListeners, insideSelector } from "../../shared/model/dismiss";
import type { BuildOutputEvent } from "../../workbench/build-output/model/build-output-model";
import { bridgeBuildApi } from "./build-api";
import { BuildPanelField } from "./BuildPanelParts";
import {
  QT_BUILD_PROFILES,
  type QtBuildProfile,
  readKeilDirectory,
  readUnifiedBuildPreferences,
  writeUnifiedBuildPreferences,
} from "./model/build-records";
import "./build-panels.css";
import { type BuildPlugin, canBuildWith, canRunWith, collectUnifiedBuildAdapters, unifiedBuildConfigurationIssue } from "./model/unified-build";
import {
  createUnifiedBuildRunner,
  inspectUnifiedBuildAdapter,
  loadUnifiedBuildProviders,
  providerDecisionState,
  providerSelection,
  providerSummary,
  type UnifiedBuildAction,
  type UnifiedBuildProvider,
} from "./model/unified-build-control";

export type UnifiedBuildControlProps = {
  activeViewId: string | null;
  plugins: readonly BuildPlugin[];
  workspacePath: string | null;
  onBuildOutput: (event: BuildOutputEvent) => void;
  onSelectView: (viewId: string) => void;
  onStatus: (status: StatusMessage) => void;
};

const MENU_SELECTOR = ".unified-build-control";

function HammerIcon() {
  return (
    <svg className="icon" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
      <path d="M2.5 13.5l6-6M7 4.5l2.5-2.5 4.5 4.5-2.5 2.5zM9.5 7l-1.5-1.5" fill="none" stroke="currentColor" strokeWidth="1.3" />
    </svg>
  );
}

/** The hammer of the activity bar: a compact menu over every contributed build adapter. */
export function UnifiedBuildControl(props: UnifiedBuildControlProps) {
  const { t, locale, localizeError } = useI18n();
  const { workspacePath, plugins } = props;
  const adapters = useMemo(() => collectUnifiedBuildAdapters(plugins, locale), [plugins, locale]);
  const [open, setOpen] = useState(false);
  const [anchor, setAnchor] = useState<{ left: number; bottom: number }>({ left: 0, bottom: 0 });
  const [providers, setProviders] = useState<UnifiedBuildProvider[]>([]);
  const [errors, setErrors] = useState<string[]>([]);
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [expandedKey, setExpandedKey] = useState<string | null>(null);
  const [inspecting, setInspecting] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [reloads, setReloads] = useState(0);
  const loadNumber = useRef(0);
  const buttonRef = useRef<HTMLButtonElement | null>(null);

  const latest = useRef(props);
  useEffect(() => {
    latest.current = props;
  });

  // Loading: each load is numbered, and only the latest one lands. The list
  // is loading until a load for the current adapters, workspace and refresh has landed.
  const [loadedFor, setLoadedFor] = useState<{ adapters: unknown; workspacePath: string | null; reloads: number } | null>(null);
  const loading = loadedFor?.adapters !== adapters || loadedFor.workspacePath !== workspacePath || loadedFor.reloads !== reloads;
  useEffect(() => {
    const number = ++loadNumber.current;
    const preferences = workspacePath ? readUnifiedBuildPreferences(workspacePath) : { selections: {} };
    void loadUnifiedBuildProviders(bridgeBuildApi, workspacePath, adapters, preferences, readKeilDirectory()).then((load) => {
      if (number !== loadNumber.current) return;
      setProviders(load.providers);
      setErrors(load.errors);
      setSelectedKey(load.selectedKey);
      setExpandedKey((expanded) => (load.providers.some((provider) => provider.entry.key === expanded) ? expanded : load.selectedKey));
      setLoadedFor({ adapters, workspacePath, reloads });
    });
  }, [adapters, workspacePath, reloads]);

  const close = useCallback(() => setOpen(false), []);

  // Outside presses, Escape and a window resize close the menu.
  useEffect(() => {
    if (!open) return;
    const remove = installDismissListeners(window, { inside: insideSelector(MENU_SELECTOR), onOutsidePress: close, onEscape: close });
    window.addEventListener("resize", close);
    return () => {
      remove();
      window.removeEventListener("resize", close);
    };
  }, [close, open]);

  // One runner for the control's life, made on first use: it holds the one-at-a-time rule and the run counter.
  const runnerRef = useRef<ReturnType<typeof createUnifiedBuildRunner> | null>(null);
  const localize = useRef(localizeError);
  useEffect(() => {
    localize.current = localizeError;
  });
  const getRunner = () =>
    (runnerRef.current ??= createUnifiedBuildRunner({
      api: bridgeBuildApi,
      workspacePath: () => latest.current.workspacePath,
      publish: (event) => latest.current.onBuildOutput(event),
      status: (message) => latest.current.onStatus(message),
      localizeError: (error) => localize.current(error),
      onStart: () => setOpen(false),
    }));

  const store = (next: UnifiedBuildProvider[], key: string | null) => {
    if (!workspacePath) return;
    const preferences = readUnifiedBuildPreferences(workspacePath);
    for (const provider of next) preferences.selections[provider.entry.key] = providerSelection(provider);
    if (key) preferences.providerKey = key;
    writeUnifiedBuildPreferences(workspacePath, preferences);
  };

  const replaceProvider = (updated: UnifiedBuildProvider) => {
    const next = providers.map((provider) => (provider.entry.key === updated.entry.key ? updated : provider));
    setProviders(next);
    setSelectedKey(updated.entry.key);
    store([updated], updated.entry.key);
  };

  // A project choice re-inspects the provider with its profile and target.
  const chooseProject = async (provider: UnifiedBuildProvider, projectFile: string) => {
    if (!workspacePath) return;
    setInspecting(provider.entry.key);
    try {
      const selection = { ...providerSelection(provider), projectFile };
      const updated = await inspectUnifiedBuildAdapter(bridgeBuildApi, workspacePath, provider.entry, selection, readKeilDirectory());
      replaceProvider(updated);
    } catch (error) {
      props.onStatus({ type: "error", text: error instanceof Error ? error.message : String(error) });
    } finally {
      setInspecting(null);
    }
  };

  const execute = async (provider: UnifiedBuildProvider, action: UnifiedBuildAction) => {
    const runner = getRunner();
    setRunning(true);
    try {
      await runner.executeUnifiedBuildAction(provider, action);
    } finally {
      setRunning(runner.isRunning());
    }
  };

  const toggleMenu = () => {
    const rect = buttonRef.current?.getBoundingClientRect();
    if (rect) setAnchor({ left: rect.right + 6, bottom: Math.max(6, window.innerHeight - rect.bottom) });
    setOpen((value) => !value);
  };

  const selectRow = (key: string) => {
    setSelectedKey(key);
    setExpandedKey((expanded) => (expanded === key ? null : key));
    store([], key);
  };

  const emptyText = loading ? t("buildControl.loading") : workspacePath ? t("buildControl.noProjects") : t("buildControl.noWorkspace");

  return (
    <div className="unified-build-control">
      <button
        ref={buttonRef}
        type="button"
        className={`activity-button unified-build-button${open ? " active" : ""}`}
        title={t("buildControl.title")}
        aria-label={t("buildControl.aria")}
        aria-haspopup="menu"
        aria-expanded={open}
        data-running={running || undefined}
        onClick={toggleMenu}
      >
        <HammerIcon />
      </button>
      {open && (
        <div
          className="unified-build-menu"
          role="menu"
          aria-label={t("buildControl.aria")}
          style={{ left: anchor.left, bottom: anchor.bottom }}
          onContextMenu={(event) => {
            event.preventDefault();
            event.stopPropagation();
          }}
        >
          <div className="unified-build-header">
            <strong>{t("buildControl.title")}</strong>
            <button type="button" className="build-panel-button unified-build-refresh" onClick={() => setReloads((count) => count + 1)}>
              {t("buildControl.refresh")}
            </button>
          </div>
          {providers.length === 0 ? (
            <div className="unified-build-empty">
              <p>{emptyText}</p>
              {!loading &&
                errors.map((error, index) => (
                  <p key={index} className="unified-build-error">
                    {localizeError(error)}
                  </p>
                ))}
            </div>
          ) : (
            providers.map((provider) => {
              const key = provider.entry.key;
              const expanded = expandedKey === key && selectedKey === key;
              const state = providerDecisionState(provider);
              const issue = unifiedBuildConfigurationIssue(state);
              const busy = inspecting !== null || running;
              return (
                <div key={key} className={`unified-build-provider${selectedKey === key ? " selected" : ""}`} data-adapter-key={key}>
                  <button type="button" className="unified-build-row" aria-expanded={expanded} onClick={() => selectRow(key)}>
                    <span className="unified-build-label">{provider.entry.label}</span>
                    <span className="unified-build-summary">{providerSummary(provider)}</span>
                  </button>
                  {expanded && (
                    <div className="unified-build-details">
                      <BuildPanelField label={t("buildControl.project")}>
                        <select
                          className="build-panel-select unified-build-project"
                          value={provider.projectFile}
                          disabled={busy}
                          onChange={(event) => void chooseProject(provider, event.target.value)}
                        >
                          {provider.inspection.availableProjects.map((project) => (
                            <option key={project} value={project}>
                              {project}
                            </option>
                          ))}
                        </select>
                      </BuildPanelField>
                      {provider.type === "qt-qmake-cmake" && (
                        <BuildPanelField label={t("buildControl.profile")}>
                          <select
                            className="build-panel-select unified-build-profile"
                            value={provider.profile}
                            disabled={busy}
                            onChange={(event) => replaceProvider({ ...provider, profile: event.target.value as QtBuildProfile })}
                          >
                            {QT_BUILD_PROFILES.map((profile) => (
                              <option key={profile} value={profile}>
                                {profile}
                              </option>
                            ))}
                          </select>
                        </BuildPanelField>
                      )}
                      <BuildPanelField label={t("buildControl.target")}>
                        <select
                          className="build-panel-select unified-build-target"
                          value={provider.target}
                          disabled={busy}
                          onChange={(event) => replaceProvider({ ...provider, target: event.target.value })}
                        >
                          {provider.inspection.targets.map((target) => (
                            <option key={target.name} value={target.name}>
                              {target.name}
                            </option>
                          ))}
                        </select>
                      </BuildPanelField>
                      {issue && <p className="build-panel-note unified-build-issue">{t(issue)}</p>}
                      <div className="build-panel-buttons">
                        <button
                          type="button"
                          className="build-panel-button primary unified-build-build"
                          disabled={busy || !canBuildWith(state)}
                          onClick={() => void execute(provider, "build")}
                        >
                          {t("buildControl.build")}
                        </button>
                        <button
                          type="button"
                          className="build-panel-button unified-build-run"
                          disabled={busy || !canRunWith(state)}
                          onClick={() => void execute(provider, "run")}
                        >
                          {t("buildControl.run")}
                        </button>
                        <button
                          type="button"
                          className="build-panel-button unified-build-settings"
                          onClick={() => {
                            if (props.activeViewId !== provider.entry.viewId) props.onSelectView(provider.entry.viewId);
                            close();
                          }}
                        >
                          {t("buildControl.settings")}
                        </button>
                      </div>
                    </div>
                  )}
                </div>
              );
            })
          )}
        </div>
      )}
    </div>
  );
}

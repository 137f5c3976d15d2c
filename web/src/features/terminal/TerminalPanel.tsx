import { useCallback, useRef, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import type { StatusMessage } from "../../shared/i18n/model/translate";
import { BuildOutputView } from "../../workbench/build-output/BuildOutputView";
import type { BuildOutputPanel } from "../../workbench/build-output/useBuildOutputPanel";
import type { TerminalSession as Session, TerminalSnapshot } from "./model/session";
import { activateTerminalTab, addTerminalTab, closeTerminalTab, initialTerminalTabs, type TerminalTabsState } from "./model/tabs-model";
import { TerminalSession } from "./TerminalSession";
import "./terminal.css";

export type TerminalPanelProps = {
  workspacePath: string | null;
  buildOutput: BuildOutputPanel;
  /** Closing the last tab closes the bottom panel. */
  onClose: () => void;
  onStatus: (status: StatusMessage) => void;
};

const STATE_KEYS: Record<TerminalSnapshot["runState"], string> = {
  starting: "terminal.starting",
  running: "terminal.running",
  exited: "terminal.exited",
  error: "terminal.error",
};

/** The bottom panel: terminal tabs, each a shell, and the build output view. */
export function TerminalPanel(props: TerminalPanelProps) {
  const { t } = useI18n();
  const [tabs, setTabs] = useState<TerminalTabsState>(() => initialTerminalTabs());
  const [snapshots, setSnapshots] = useState<Record<string, TerminalSnapshot>>({});
  const sessions = useRef(new Map<string, Session>());
  const view = props.buildOutput.view;
  // Shells start the first time the terminal view is shown, not behind the build output.
  const [terminalsShown, setTerminalsShown] = useState(view === "terminal");
  if (view === "terminal" && !terminalsShown) setTerminalsShown(true);

  const { onClose } = props;
  const closeTab = useCallback(
    (id: string) => {
      const next = closeTerminalTab(tabs, id);
      setSnapshots(({ [id]: _closed, ...rest }) => rest);
      if (next.tabs.length === 0) {
        onClose();
        return;
      }
      setTabs(next);
    },
    [onClose, tabs],
  );

  const register = useCallback((tabId: string, session: Session | null) => {
    if (session) sessions.current.set(tabId, session);
    else sessions.current.delete(tabId);
  }, []);
  const onSnapshot = useCallback((tabId: string, snapshot: TerminalSnapshot) => {
    setSnapshots((previous) => ({ ...previous, [tabId]: snapshot }));
  }, []);

  const active = tabs.activeTabId;
  const activeSnapshot = active === null ? undefined : snapshots[active];
  // A session reports a snapshot as soon as it starts, so a snapshot means the tab has one.
  const hasSession = activeSnapshot !== undefined;
  const withActiveSession = (run: (session: Session) => void) => {
    const session = active === null ? undefined : sessions.current.get(active);
    if (session) run(session);
  };
  const info = activeSnapshot?.terminalInfo;
  const detail = info && (info.shell || info.cwd) ? [info.shell, info.cwd].filter((part) => part !== "").join(" - ") : (activeSnapshot?.exitText ?? "");

  return (
    <div className="terminal-panel" data-view={view} role="region" aria-label={t("bottomPanel.aria")}>
      <div className="terminal-panel-body">
        <div className="terminal-view" hidden={view !== "terminal"}>
          <div className="terminal-header">
            <div className="terminal-tabs" role="tablist" aria-label={t("terminal.tabs")}>
              {tabs.tabs.map((tab) => (
                <div key={tab.id} className={`terminal-tab${tab.id === active ? " active" : ""}`} data-terminal-tab={tab.id}>
                  <button
                    type="button"
                    role="tab"
                    className="terminal-tab-label"
                    aria-selected={tab.id === active}
                    onClick={() => setTabs((previous) => activateTerminalTab(previous, tab.id))}
                  >
                    {t("terminal.tab", { index: tab.sequence })}
                  </button>
                  <button
                    type="button"
                    className="terminal-tab-close"
                    title={t("terminal.closeTab")}
                    aria-label={t("terminal.closeTab")}
                    onClick={() => closeTab(tab.id)}
                  >
                    ×
                  </button>
                </div>
              ))}
              <button
                type="button"
                className="terminal-new"
                title={t("terminal.new")}
                aria-label={t("terminal.new")}
                onClick={() => setTabs((previous) => addTerminalTab(previous))}
              >
                +
              </button>
            </div>
            <div className="terminal-state">
              {activeSnapshot && <strong className="terminal-run-state">{t(STATE_KEYS[activeSnapshot.runState])}</strong>}
              {detail && <span className="terminal-detail">{detail}</span>}
            </div>
            <div className="terminal-actions">
              <button
                type="button"
                className="terminal-action"
                disabled={!hasSession}
                onClick={() => withActiveSession((session) => session.restart(props.workspacePath))}
              >
                {t("terminal.restart")}
              </button>
              <button type="button" className="terminal-action" disabled={!hasSession} onClick={() => withActiveSession((session) => session.clear())}>
                {t("terminal.clear")}
              </button>
            </div>
          </div>
          <div className="terminal-sessions">
            {terminalsShown &&
              tabs.tabs.map((tab) => (
                <TerminalSession
                  key={tab.id}
                  tabId={tab.id}
                  visible={view === "terminal" && tab.id === active}
                  workspacePath={props.workspacePath}
                  onSnapshot={onSnapshot}
                  onStatus={props.onStatus}
                  register={register}
                />
              ))}
          </div>
        </div>
        {view === "build-output" && <BuildOutputView run={props.buildOutput.run} onClear={props.buildOutput.clearBuildOutput} />}
      </div>
      <div className="bottom-panel-views" role="tablist" aria-label={t("bottomPanel.tabs")}>
        <button
          type="button"
          role="tab"
          aria-selected={view === "terminal"}
          className={`bottom-panel-view${view === "terminal" ? " active" : ""}`}
          onClick={props.buildOutput.showTerminalPanelView}
        >
          {t("terminal.panel")}
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={view === "build-output"}
          className={`bottom-panel-view${view === "build-output" ? " active" : ""}`}
          onClick={() => props.buildOutput.setBottomPanelView("build-output")}
        >
          {t("buildOutput.panel")}
        </button>
        <button
          type="button"
          className="bottom-panel-close"
          title={t("bottomPanel.close")}
          aria-label={t("bottomPanel.close")}
          onClick={props.onClose}
        >
          ×
        </button>
      </div>
    </div>
  );
}

import type { ReactNode } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import type { StatusMessage } from "../../shared/i18n/model/translate";
import "./build-panels.css";

/** What a panel's last step left: a text (or message) marked successful or failed. */
export type PanelOutput = { message: StatusMessage; success: boolean };

export const textMessage = (text: string): StatusMessage => ({ type: "text", text });
export const errorMessage = (error: unknown): StatusMessage => ({
  type: "error",
  text: error instanceof Error ? error.message : typeof error === "string" ? error : String(error),
});

export function BuildPanelFrame(props: { title: string; kind: string; busy: string | null; onRefresh?: () => void; refreshDisabled?: boolean; refreshLabel: string; children: ReactNode }) {
  return (
    <section className="build-panel" data-build-panel={props.kind} data-busy={props.busy ?? ""} aria-busy={props.busy !== null}>
      <header className="build-panel-header">
        <h2 className="build-panel-title">{props.title}</h2>
        {props.onRefresh && (
          <button type="button" className="build-panel-button build-panel-refresh" onClick={props.onRefresh} disabled={props.refreshDisabled}>
            {props.refreshLabel}
          </button>
        )}
      </header>
      <div className="build-panel-body">{props.children}</div>
    </section>
  );
}

export function BuildPanelSection(props: { title?: string; className?: string; children: ReactNode }) {
  return (
    <div className={`build-panel-section${props.className ? ` ${props.className}` : ""}`}>
      {props.title && <h3 className="build-panel-section-title">{props.title}</h3>}
      {props.children}
    </div>
  );
}

export function BuildPanelField(props: { label: string; children: ReactNode }) {
  return (
    <label className="build-panel-field">
      <span className="build-panel-label">{props.label}</span>
      {props.children}
    </label>
  );
}

/** The last step's output, preformatted (command lines, compiler logs). */
export function BuildPanelOutput(props: { title: string; output: PanelOutput | null }) {
  const { formatMessage } = useI18n();
  if (!props.output) return null;
  return (
    <div className="build-panel-output-section">
      <h3 className="build-panel-section-title">{props.title}</h3>
      <pre className="build-panel-output" data-success={props.output.success ? "true" : "false"}>
        {formatMessage(props.output.message)}
      </pre>
    </div>
  );
}

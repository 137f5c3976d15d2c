import type { AgentToolEvent } from "../../../platform/bridge/records";
import { AgentMarkdown } from "./LazyAgentMarkdown";
import { splitToolRuns, toolEventView, toolNameOf, toolRunSummary, type Label } from "./toolActivity";

type Translate = (key: string, params?: Record<string, unknown>) => string;

export function labelText(t: Translate, label: Label | string): string {
  return typeof label === "string" ? label : t(label.key, label.params);
}

const ICONS: Record<string, string> = { list: "▤", search: "⌕", read: "☰", write: "✎", modify: "✎", generic: "⚙" };

/** One tool event group: a folded disclosure per run of one file-tool kind. */
export function AgentToolEventDetails(props: { events: readonly AgentToolEvent[]; t: Translate; onOpenWebUrl?: (url: string) => void }) {
  const { t } = props;
  return (
    <div className="agent-tool-events">
      {splitToolRuns(props.events).map((run) => (
        <details key={run.events[0].id} className="agent-tool-run" data-tool-kind={run.kind}>
          <summary title={t("ai.toolEvents.compactTitle")}>
            <span className="agent-tool-icon" aria-hidden="true">
              {ICONS[run.kind]}
            </span>
            <span className="agent-tool-summary">{labelText(t, toolRunSummary(run))}</span>
          </summary>
          <ol className="agent-tool-event-list">
            {run.events.map((event) => {
              const view = toolEventView(event);
              const detail = view.detail.map((part) => labelText(t, part)).join(" - ");
              return (
                <li key={event.id} className={`agent-tool-event${view.failed ? " failed" : ""}`} data-tool-name={toolNameOf(event) || undefined}>
                  <span className="agent-tool-event-label">{labelText(t, view.label)}</span>
                  <span className="agent-tool-event-title">{labelText(t, view.title)}</span>
                  {detail && <span className="agent-tool-event-detail">{detail}</span>}
                  {view.output && <pre className="agent-tool-event-output">{view.output}</pre>}
                  {view.failureText && <AgentMarkdown text={view.failureText} t={t} onOpenWebUrl={props.onOpenWebUrl} />}
                </li>
              );
            })}
          </ol>
        </details>
      ))}
    </div>
  );
}

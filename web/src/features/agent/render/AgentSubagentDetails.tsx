import type { AgentSubagent } from "../../../platform/bridge/records";
import { AgentMarkdown } from "./LazyAgentMarkdown";

type Translate = (key: string, params?: Record<string, unknown>) => string;

const STATUS_KEYS: Record<AgentSubagent["status"], string> = {
  running: "ai.subagent.running",
  done: "ai.subagent.done",
  error: "ai.subagent.error",
  cancelled: "ai.subagent.cancelled",
};

/** The folded subagent conversations of an answer. */
export function AgentSubagentDetails(props: {
  subagents: readonly AgentSubagent[];
  t: Translate;
  onOpenWebUrl?: (url: string) => void;
  /** The brand icon of a model, from the configured models. */
  modelIcon?: (model: string | undefined) => React.ReactNode;
}) {
  const { subagents, t } = props;
  if (subagents.length === 0) return null;
  return (
    <details className="agent-subagents">
      <summary title={t("ai.subagents.compactTitle")}>{t("ai.subagents.compact", { count: subagents.length })}</summary>
      <ol>
        {subagents.map((subagent) => {
          const role = typeof subagent.role === "string" ? subagent.role : "";
          const result = typeof subagent.result === "string" ? subagent.result : "";
          const error = typeof subagent.error === "string" ? subagent.error : "";
          const model = typeof subagent.model === "string" ? subagent.model : undefined;
          return (
            <li key={subagent.id} className="agent-subagent" data-status={subagent.status}>
              <div className="agent-subagent-header">
                {props.modelIcon?.(model)}
                <span className="agent-subagent-name">{subagent.name}</span>
                <span className="agent-subagent-status">{t(STATUS_KEYS[subagent.status] ?? "ai.subagent.running")}</span>
                {role && <span className="agent-subagent-role">{role}</span>}
              </div>
              <div className="agent-subagent-prompt">
                <span>{t("ai.subagent.prompt")}</span>
                <AgentMarkdown text={subagent.prompt} t={t} onOpenWebUrl={props.onOpenWebUrl} />
              </div>
              {result ? (
                <div className="agent-subagent-result">
                  <span>{t("ai.subagent.result")}</span>
                  <AgentMarkdown text={result} t={t} onOpenWebUrl={props.onOpenWebUrl} />
                </div>
              ) : error ? (
                <div className="agent-subagent-error">
                  <span>{t("ai.subagent.errorDetail")}</span>
                  <AgentMarkdown text={error} t={t} onOpenWebUrl={props.onOpenWebUrl} />
                </div>
              ) : (
                <div className="agent-subagent-waiting">{t("ai.subagent.waiting")}</div>
              )}
            </li>
          );
        })}
      </ol>
    </details>
  );
}

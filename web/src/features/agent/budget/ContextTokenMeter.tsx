import type { CSSProperties } from "react";
import type { ContextTokenStats } from "../../../platform/bridge/records";
import {
  CONTEXT_AUTO_COMPACT_THRESHOLD_RATIO,
  contextTokenProgressDegrees,
  formatCompactNumber,
  formatContextUsagePercent,
  formatTokenCount,
} from "../model/budget/tokens";

type Translate = (key: string, params?: Record<string, string | number>) => string;

/** The ring in the composer toolbar showing how full the context window will be. */
export function ContextTokenMeter({ stats, t, hidden }: { stats: ContextTokenStats; t: Translate; hidden?: boolean }) {
  if (hidden) return null;
  const percent = formatContextUsagePercent(stats.usageRatio);
  const threshold = formatContextUsagePercent(CONTEXT_AUTO_COMPACT_THRESHOLD_RATIO);
  const summary = t("ai.contextTokens.summary", {
    percent,
    used: formatTokenCount(stats.usedTokens),
    total: formatTokenCount(stats.contextTokenLimit),
  });
  const label = t("ai.contextTokens.title", {
    percent,
    used: formatCompactNumber(stats.usedTokens),
    total: formatCompactNumber(stats.contextTokenLimit),
    threshold,
  });
  const style = { "--agent-context-token-progress": `${contextTokenProgressDegrees(stats.usageRatio)}deg` } as CSSProperties;
  return (
    <button
      type="button"
      className={`agent-context-token-meter${stats.shouldAutoCompact ? " warning" : ""}`}
      aria-label={label}
      title={`${summary}\n${t("ai.contextTokens.threshold", { threshold })}`}
      style={style}
    >
      <span className="agent-context-token-ring" aria-hidden="true" />
    </button>
  );
}

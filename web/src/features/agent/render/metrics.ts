// How response metrics read: durations, the streaming line and the
// completed-process tooltip, as message keys with parameters.
import type { AgentMessage } from "../../../platform/bridge/records";
import { calculateAssistantResponseMetrics, showsTokensPerSecond, type ResponseMetrics } from "../stream/structure";
import type { Label } from "./toolActivity";

/** "{seconds}s" with one decimal (at least 0.1) below a minute, else minutes or hours with whole seconds. */
export function formatDurationLabel(durationMs: number): Label {
  const ms = Math.max(0, durationMs);
  const tenths = Math.max(1, Math.round(ms / 100));
  if (tenths < 600) return { key: "ai.metrics.duration.seconds", params: { seconds: (tenths / 10).toFixed(1) } };
  const total = Math.floor(ms / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  if (hours === 0) return { key: "ai.metrics.duration.minutes", params: { minutes, seconds } };
  return { key: "ai.metrics.duration.hours", params: { hours, minutes, seconds } };
}

function formatTps(value: number): string {
  return value.toFixed(1);
}

/** The line under a streaming answer, measured from its creation to `nowMs`. */
export function streamingMetrics(message: AgentMessage, nowMs: number): { metrics: ResponseMetrics; label: (duration: string) => Label } {
  const metrics = calculateAssistantResponseMetrics(message, nowMs - message.createdAt);
  const withTps = showsTokensPerSecond(message.model);
  return {
    metrics,
    label: (duration): Label =>
      withTps
        ? { key: "ai.metrics.streaming", params: { tokens: metrics.outputTokens, duration, tps: formatTps(metrics.tokensPerSecond) } }
        : { key: "ai.metrics.streamingWithoutTps", params: { tokens: metrics.outputTokens, duration } },
  };
}

/** A finished answer's numbers, recomputed from the current text over the stored duration. */
export function completedMetrics(message: AgentMessage): ResponseMetrics | null {
  const stored = message.responseMetrics;
  if (!stored || !Number.isFinite(stored.durationMs)) return null;
  return calculateAssistantResponseMetrics(message, stored.durationMs);
}

/** The completed-process tooltip: tokens, time and TPS (no TPS for "gpt" models). */
export function completedMetricsDetails(message: AgentMessage, metrics: ResponseMetrics, duration: string): Label {
  if (!showsTokensPerSecond(message.model)) {
    return { key: "ai.metrics.detailsWithoutTps", params: { tokens: metrics.outputTokens, duration } };
  }
  return { key: "ai.metrics.details", params: { tokens: metrics.outputTokens, duration, tps: formatTps(metrics.tokensPerSecond) } };
}

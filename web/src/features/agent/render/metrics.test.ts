import { describe, expect, it } from "vitest";
import { translate } from "../../../shared/i18n/model/translate";
import type { AgentMessage } from "../../../platform/bridge/records";
import { completedMetrics, completedMetricsDetails, formatDurationLabel, streamingMetrics } from "./metrics";
import type { Label } from "./toolActivity";

const en = (label: Label) => translate("en-US", label.key, label.params);

describe("durations", () => {
  it.each([
    [0, "0.1s"],
    [40, "0.1s"],
    [1234, "1.2s"],
    [59_900, "59.9s"],
    [59_949, "59.9s"],
    [60_000, "1m 0s"],
    [61_500, "1m 1s"],
    [3_599_999, "59m 59s"],
    [3_600_000, "1h 0m 0s"],
    [3_723_000, "1h 2m 3s"],
  ])("%d ms reads %s", (ms, expected) => {
    expect(en(formatDurationLabel(ms))).toBe(expected);
  });

  it("reads in Chinese too", () => {
    const label = formatDurationLabel(3_723_000);
    expect(translate("zh-CN", label.key, label.params)).toBe("1小时 2分 3秒");
  });
});

describe("metrics lines", () => {
  const message = (fields: Partial<AgentMessage>): AgentMessage => ({
    id: "a",
    role: "assistant",
    content: "hello world",
    createdAt: 1000,
    status: "streaming",
    ...fields,
  });

  it.each([
    ["deepseek-chat", "Streaming · output 5 tokens · 2.0s · TPS 2.5"],
    ["GPT-4o", "Streaming · output 5 tokens · 2.0s"],
  ])("while streaming with model %s", (model, expected) => {
    const live = streamingMetrics(message({ model, responseItems: [{ id: "t", kind: "text", content: "<think>abcd</think>hello world", createdAt: 1000 }] }), 3000);
    expect(en(live.label(en(formatDurationLabel(live.metrics.durationMs))))).toBe(expected);
  });

  it("recomputes a finished answer's numbers from its text over the stored duration", () => {
    const done = message({ status: "done", model: "m", responseMetrics: { outputTokens: 99, durationMs: 4000, tokensPerSecond: 1 } });
    const metrics = completedMetrics(done)!;
    expect(metrics).toEqual({ outputTokens: 4, durationMs: 4000, tokensPerSecond: 1 });
    expect(en(completedMetricsDetails(done, metrics, "4.0s"))).toBe("Output 4 tokens · 4.0s · TPS 1.0");
    expect(en(completedMetricsDetails({ ...done, model: "gpt-4.1" }, metrics, "4.0s"))).toBe("Output 4 tokens · 4.0s");
    expect(completedMetrics(message({ status: "done" }))).toBeNull();
  });
});

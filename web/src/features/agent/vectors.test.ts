// The vector files shared with the backend's tests.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { estimateTextTokens } from "./model/budget/tokens";
import { inspectSessionRuns } from "./model/sessions/inspection";
import { classifyWorkspaceSessionRun } from "./model/sessions/runs";
import { normalizeWorkspacePath, workspaceKeyForAiSessions } from "../../workbench/workspace/model/workspaceKey";
import type { SessionRun } from "../../platform/bridge/records";

function vector<T>(name: string): T {
  return JSON.parse(readFileSync(resolve(__dirname, "../../../../tests/vectors", name), "utf8")) as T;
}

type KeyCase = { name: string; input: string; key?: string; error?: string };
type ClassCase = {
  name: string;
  status?: string;
  phase?: string;
  outcome?: string;
  expected?: { classification: string; recoverable: boolean };
  interface?: { classification: string; recoverable: boolean };
};
type Selection = {
  name: string;
  runs: { id: string; updatedAt: number; status?: string; phase?: string; outcome?: string }[];
  expected?: { latestRun: string | null; activeRun: string | null };
  interface?: { latestRun: string | null; activeRun: string | null };
};

describe("workspace_key.json", () => {
  it.each(vector<{ cases: KeyCase[] }>("workspace_key.json").cases)("$name", (c) => {
    expect(normalizeWorkspacePath(c.input)).toBe(c.error ? null : c.key);
    expect(workspaceKeyForAiSessions(c.input)).toBe(c.error ? "__no_workspace__" : c.key);
  });
});

describe("run_classification.json", () => {
  const file = vector<{ classification: ClassCase[]; selection: Selection[] }>("run_classification.json");

  it.each(file.classification)("$name", (c) => {
    const { status, phase, outcome } = c;
    expect(classifyWorkspaceSessionRun({ status, phase, outcome })).toEqual(c.interface ?? c.expected);
  });

  it.each(file.selection)("$name", (c) => {
    const runs = c.runs.map(
      (run) =>
        ({ sessionId: "s", messageId: run.id, turnId: run.id, createdAt: 1, events: [], ...run }) as SessionRun,
    );
    const inspection = inspectSessionRuns("/p", runs);
    const expected = c.interface ?? c.expected!;
    expect(inspection.latestRun?.id ?? null).toBe(expected.latestRun);
    expect(inspection.activeRun?.id ?? null).toBe(expected.activeRun);
    expect(inspection.hasInterruptedRun).toBe(expected.activeRun !== null);
  });
});

describe("token_estimate.json", () => {
  it.each(vector<{ cases: { name: string; text: string; tokens: number }[] }>("token_estimate.json").cases)(
    "$name",
    (c) => {
      expect(estimateTextTokens(c.text)).toBe(c.tokens);
    },
  );
});

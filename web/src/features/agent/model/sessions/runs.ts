// Run inspection computed in the interface from the stored runs, before any
// repair: each run classified for recovery, the latest run and the run to
// resume. Values are compared as stored (untrimmed) and the first of equal
// `updatedAt` wins.

export type RunClassification = "completed" | "blocked" | "failed" | "cancelled" | "interrupted" | "unknown";

export type RunClassificationResult = { classification: RunClassification; recoverable: boolean };

const NON_TERMINAL_PHASES = new Set(["starting", "calling_model", "waiting_for_tool", "running_tool", "synthesizing"]);

function result(classification: RunClassification, recoverable: boolean): RunClassificationResult {
  return { classification, recoverable };
}

export function isNonTerminalRunPhase(phase: unknown): boolean {
  return typeof phase === "string" && NON_TERMINAL_PHASES.has(phase);
}

/** Outcome decides first, then status, then phase; unlisted values let the next field decide. */
export function classifyWorkspaceSessionRun(run: {
  status?: unknown;
  phase?: unknown;
  outcome?: unknown;
}): RunClassificationResult {
  switch (run.outcome) {
    case "answered":
    case "completed":
      return result("completed", false);
    case "blocked":
      return result("blocked", true);
    case "failed_recoverable":
      return result("failed", true);
    case "failed":
      return result("failed", false);
    case "cancelled":
      return result("cancelled", false);
  }
  switch (run.status) {
    case "done":
      return result("completed", false);
    case "cancelled":
      return result("cancelled", false);
    case "failed":
    case "error":
    case "steering":
      return result("failed", false);
    case "queued":
    case "streaming":
      return result("interrupted", true);
  }
  switch (run.phase) {
    case "completed":
      return result("completed", false);
    case "blocked":
      return result("blocked", true);
    case "failed":
      return result("failed", false);
    case "cancelled":
      return result("cancelled", false);
  }
  if (isNonTerminalRunPhase(run.phase)) return result("interrupted", true);
  return result("unknown", false);
}

/** The item with the greatest `updatedAt`; the first of equal values. */
export function firstWithGreatestUpdatedAt<T extends { updatedAt: number }>(items: readonly T[]): T | null {
  let best: T | null = null;
  for (const item of items) if (best === null || item.updatedAt > best.updatedAt) best = item;
  return best;
}

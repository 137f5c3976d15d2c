// The run inspection the interface attaches to a loaded state, computed from
// the stored runs before any repair.
import type { SessionRun, SessionRunSummary, WorkspaceSessionRunsInspection } from "../../../../platform/bridge/records";
import { classifyWorkspaceSessionRun, firstWithGreatestUpdatedAt } from "./runs";
import { isValidSessionRun } from "./validate";

export function summarizeSessionRun(run: SessionRun): SessionRunSummary {
  const { classification, recoverable } = classifyWorkspaceSessionRun(run);
  const summary: SessionRunSummary = {
    id: run.id,
    sessionId: run.sessionId,
    messageId: run.messageId,
    turnId: run.turnId,
    createdAt: run.createdAt,
    updatedAt: run.updatedAt,
  } as SessionRunSummary;
  if (run.status !== undefined) summary.status = run.status;
  if (run.phase !== undefined) summary.phase = run.phase;
  if (run.outcome !== undefined) summary.outcome = run.outcome;
  summary.classification = classification;
  summary.recoverable = recoverable;
  if (run.blocker !== undefined) summary.blocker = run.blocker;
  summary.eventCount = run.events.length;
  summary.modifiedFiles = run.modifiedFiles ?? [];
  return summary;
}

export function inspectSessionRuns(path: string, runs: readonly SessionRun[]): WorkspaceSessionRunsInspection {
  const summaries = runs.map(summarizeSessionRun);
  const latestRun = firstWithGreatestUpdatedAt(summaries);
  const activeRun = firstWithGreatestUpdatedAt(summaries.filter((run) => run.classification === "interrupted"));
  return { path, runs: summaries, latestRun, activeRun, hasInterruptedRun: activeRun !== null };
}

/** The inspection of a document's valid runs, or null when it has no runs list. */
export function inspectWorkspaceSessionRunsOfDocument(path: string, document: unknown): WorkspaceSessionRunsInspection | null {
  try {
    const runs = (document as { runs?: unknown } | null)?.runs;
    if (!Array.isArray(runs)) return null;
    return inspectSessionRuns(path, runs.filter(isValidSessionRun) as SessionRun[]);
  } catch {
    return null;
  }
}

/** The inspection of a document text's valid runs, or null when the text has no readable runs list. */
export function inspectWorkspaceSessionRunsFromContents(
  path: string,
  contents: string,
): WorkspaceSessionRunsInspection | null {
  let document: unknown;
  try {
    document = JSON.parse(contents);
  } catch {
    return null;
  }
  return inspectWorkspaceSessionRunsOfDocument(path, document);
}

// The stream path from the bridge listener to the message list, as the run
// controller wires it: the run's batcher (text deltas merged until the next
// frame or 80 ms, every other event passed at once after a flush) and the
// fold of each event into the session that holds the assistant message (its
// record rows, then the answer's structure), with the fold context the
// controller builds for each event.
import { createAiStreamEventBatcher } from "../../src/features/agent/run/batcher";
import { foldStreamEventIntoSession, type RunTarget } from "../../src/features/agent/stream/fold";
import type { AgentSession, AiStreamEvent } from "../../src/platform/bridge/records";

export type StreamEvent = AiStreamEvent;

/**
 * Feeds a run's events into `session`: each event the batcher lets through
 * is folded and the new session handed to `onChange`. Returns the push.
 */
export function createStreamPipeline(
  session: AgentSession,
  target: RunTarget,
  onChange: (session: AgentSession) => void,
): (event: StreamEvent) => void {
  let current = session;
  const startedAtMs = performance.now();
  const batcher = createAiStreamEventBatcher((event) => {
    const now = Date.now();
    current = foldStreamEventIntoSession(current, event, target, {
      now,
      localizeError: (text) => text,
      generationFailedText: "Generation failed",
      generationStartedAt: now - (performance.now() - startedAtMs),
    });
    onChange(current);
  });
  return (event) => batcher.push(event);
}

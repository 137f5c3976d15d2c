// Replaying a reply's events when the listener received none: each event is
// applied after a cumulative delay (160 ms per text delta, 70 ms for any
// other), so the answer still appears to stream. The delay stops growing at
// one second and everything left is applied together then, so that a long
// answer never takes minutes to show.
import type { AiStreamEvent } from "../../../platform/bridge/records";

export const STREAM_REPLAY_DELTA_DELAY_MS = 160;
export const STREAM_REPLAY_OTHER_DELAY_MS = 70;
export const STREAM_REPLAY_MAX_TOTAL_DELAY_MS = 1000;

export type ReplayStep = { delayMs: number; events: AiStreamEvent[] };

/** The events grouped by the delay after which each is applied, in order. */
export function replaySchedule(events: readonly AiStreamEvent[]): ReplayStep[] {
  const steps: ReplayStep[] = [];
  let total = 0;
  for (const event of events) {
    total = Math.min(
      STREAM_REPLAY_MAX_TOTAL_DELAY_MS,
      total + (event.type === "delta" ? STREAM_REPLAY_DELTA_DELAY_MS : STREAM_REPLAY_OTHER_DELAY_MS),
    );
    const last = steps[steps.length - 1];
    if (last && last.delayMs === total) last.events.push(event);
    else steps.push({ delayMs: total, events: [event] });
  }
  return steps;
}

// Coalesces the text deltas of a run so that a long answer re-renders once
// per animation frame (at most 80 ms late) instead of once per token. Any
// other event flushes the pending text first and then passes at once.
import type { AiStreamEvent } from "../../../platform/bridge/records";

export const STREAM_BATCH_MAX_WAIT_MS = 80;
const BATCHABLE_TYPES = ["delta", "thinking_delta"];

/** The timers the batcher uses; null where there is no window to schedule on. */
export type BatchScheduler = {
  requestFrame: (callback: () => void) => number;
  cancelFrame: (handle: number) => void;
  setTimer: (callback: () => void, ms: number) => number;
  clearTimer: (handle: number) => void;
};

export function windowBatchScheduler(): BatchScheduler | null {
  if (typeof window === "undefined" || typeof window.requestAnimationFrame !== "function") return null;
  return {
    requestFrame: (callback) => window.requestAnimationFrame(callback),
    cancelFrame: (handle) => window.cancelAnimationFrame(handle),
    setTimer: (callback, ms) => window.setTimeout(callback, ms),
    clearTimer: (handle) => window.clearTimeout(handle),
  };
}

export type AiStreamEventBatcher = {
  push: (event: AiStreamEvent) => void;
  flushNow: () => void;
  /** Flushes (with `flush`) or drops the pending events; everything afterwards is ignored. */
  dispose: (options?: { flush?: boolean }) => void;
};

export function createAiStreamEventBatcher(
  output: (event: AiStreamEvent) => void,
  scheduler: BatchScheduler | null = windowBatchScheduler(),
): AiStreamEventBatcher {
  let pending: AiStreamEvent[] = [];
  let frame: number | null = null;
  let timer: number | null = null;
  let disposed = false;

  const cancelScheduled = () => {
    if (frame !== null) scheduler?.cancelFrame(frame);
    if (timer !== null) scheduler?.clearTimer(timer);
    frame = null;
    timer = null;
  };
  const flushNow = () => {
    cancelScheduled();
    const events = pending;
    pending = [];
    for (const event of events) output(event);
  };
  const schedule = () => {
    if (!scheduler) return;
    if (frame === null) frame = scheduler.requestFrame(flushNow);
    if (timer === null) timer = scheduler.setTimer(flushNow, STREAM_BATCH_MAX_WAIT_MS);
  };

  return {
    push(event) {
      if (disposed) return;
      if (!scheduler) {
        output(event);
        return;
      }
      if (!BATCHABLE_TYPES.includes(event.type)) {
        flushNow();
        output(event);
        return;
      }
      const last = pending[pending.length - 1];
      if (last && last.type === event.type) {
        pending[pending.length - 1] = { ...last, text: (last.text ?? "") + (event.text ?? "") };
      } else pending.push(event);
      schedule();
    },
    flushNow() {
      if (!disposed) flushNow();
    },
    dispose(options) {
      if (disposed) return;
      if (options?.flush) flushNow();
      else {
        cancelScheduled();
        pending = [];
      }
      disposed = true;
    },
  };
}

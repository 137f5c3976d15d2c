// The two timers of the remote-agent features: the delay before the
// workspaces are registered (a newer change restarts it) and the resend
// countdown of a registration code.
export type TimerHost = {
  setTimer: (callback: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
};

export const REGISTER_DEBOUNCE_MS = 300;

export const BROWSER_TIMERS: TimerHost = {
  setTimer: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimer: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** Runs `action` once, `delayMs` after the last `trigger`. */
export function createDebouncer(action: () => void, delayMs: number, timers: TimerHost = BROWSER_TIMERS) {
  let handle: unknown = null;
  return {
    trigger(): void {
      if (handle !== null) timers.clearTimer(handle);
      handle = timers.setTimer(() => {
        handle = null;
        action();
      }, delayMs);
    },
    cancel(): void {
      if (handle !== null) timers.clearTimer(handle);
      handle = null;
    },
  };
}

/** Counts whole seconds down to 0, reporting each value; a new start replaces the running count. */
export function createCountdown(onTick: (secondsLeft: number) => void, timers: TimerHost = BROWSER_TIMERS) {
  let handle: unknown = null;
  const stop = () => {
    if (handle !== null) timers.clearTimer(handle);
    handle = null;
  };
  const step = (left: number) => {
    onTick(left);
    if (left <= 0) {
      handle = null;
      return;
    }
    handle = timers.setTimer(() => step(left - 1), 1000);
  };
  return {
    start(seconds: number): void {
      stop();
      step(Math.max(0, Math.ceil(seconds)));
    },
    stop,
  };
}

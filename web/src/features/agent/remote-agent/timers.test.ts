import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createCountdown, createDebouncer, REGISTER_DEBOUNCE_MS } from "./timers";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("registration debounce", () => {
  it("sends once, 300 ms after the last change", () => {
    const send = vi.fn();
    const debouncer = createDebouncer(send, REGISTER_DEBOUNCE_MS);
    debouncer.trigger();
    vi.advanceTimersByTime(299);
    debouncer.trigger();
    vi.advanceTimersByTime(299);
    expect(send).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(send).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(send).toHaveBeenCalledTimes(1);
  });

  it("sends nothing once cancelled", () => {
    const send = vi.fn();
    const debouncer = createDebouncer(send, REGISTER_DEBOUNCE_MS);
    debouncer.trigger();
    debouncer.cancel();
    vi.advanceTimersByTime(1000);
    expect(send).not.toHaveBeenCalled();
  });
});

describe("resend countdown", () => {
  it.each([
    [3, [3, 2, 1, 0]],
    [1.2, [2, 1, 0]],
    [0, [0]],
    [-5, [0]],
  ])("from %d s ticks %j", (seconds, ticks) => {
    const seen: number[] = [];
    createCountdown((left) => seen.push(left)).start(seconds);
    vi.advanceTimersByTime(10_000);
    expect(seen).toEqual(ticks);
  });

  it("restarts from the new value", () => {
    const seen: number[] = [];
    const countdown = createCountdown((left) => seen.push(left));
    countdown.start(5);
    vi.advanceTimersByTime(2000);
    countdown.start(2);
    vi.advanceTimersByTime(10_000);
    expect(seen).toEqual([5, 4, 3, 2, 1, 0]);
  });
});

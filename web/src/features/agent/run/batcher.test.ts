import { describe, expect, it } from "vitest";
import type { AiStreamEvent } from "../../../platform/bridge/records";
import { createAiStreamEventBatcher, STREAM_BATCH_MAX_WAIT_MS, type BatchScheduler } from "./batcher";

/** Frames and timers that run only when the test says so. */
function fakeScheduler() {
  let next = 1;
  const frames = new Map<number, () => void>();
  const timers = new Map<number, { callback: () => void; ms: number }>();
  const scheduler: BatchScheduler = {
    requestFrame: (callback) => (frames.set(next, callback), next++),
    cancelFrame: (handle) => void frames.delete(handle),
    setTimer: (callback, ms) => (timers.set(next, { callback, ms }), next++),
    clearTimer: (handle) => void timers.delete(handle),
  };
  return {
    scheduler,
    frames,
    timers,
    frame() {
      const pending = [...frames.values()];
      frames.clear();
      for (const callback of pending) callback();
    },
    timeout() {
      const pending = [...timers.values()];
      timers.clear();
      for (const { callback } of pending) callback();
    },
  };
}

const delta = (text: string): AiStreamEvent => ({ type: "delta", text });
const thinking = (text: string): AiStreamEvent => ({ type: "thinking_delta", text });
const describeEvents = (events: AiStreamEvent[]) => events.map((e) => `${e.type}:${e.text ?? ""}`);

describe("the stream event batcher", () => {
  it.each<[string, (b: ReturnType<typeof createAiStreamEventBatcher>, clock: ReturnType<typeof fakeScheduler>) => void, string[]]>([
    ["deltas merge until the next frame", (b, c) => (b.push(delta("Hel")), b.push(delta("lo")), c.frame()), ["delta:Hello"]],
    ["deltas merge until the 80 ms timer", (b, c) => (b.push(delta("a")), b.push(delta("b")), c.timeout()), ["delta:ab"]],
    [
      "a thinking delta between starts new groups",
      (b, c) => (b.push(delta("a")), b.push(thinking("t")), b.push(delta("b")), c.frame()),
      ["delta:a", "thinking_delta:t", "delta:b"],
    ],
    [
      "another event flushes the text first and passes at once",
      (b) => (b.push(delta("a")), b.push(delta("b")), b.push({ type: "tool_start", text: "call" })),
      ["delta:ab", "tool_start:call"],
    ],
    ["flushNow passes pending events", (b) => (b.push(delta("x")), b.flushNow()), ["delta:x"]],
    ["dispose with flush passes them", (b) => (b.push(delta("x")), b.dispose({ flush: true })), ["delta:x"]],
    ["dispose without flush drops them", (b, c) => (b.push(delta("x")), b.dispose(), c.frame(), c.timeout()), []],
    ["after dispose everything is ignored", (b) => (b.dispose(), b.push({ type: "done" }), b.flushNow()), []],
  ])("%s", (_name, act, expected) => {
    const clock = fakeScheduler();
    const out: AiStreamEvent[] = [];
    const batcher = createAiStreamEventBatcher((event) => out.push(event), clock.scheduler);
    act(batcher, clock);
    expect(describeEvents(out)).toEqual(expected);
  });

  it("schedules one frame and one 80 ms timer while events are pending, and cancels both on flush", () => {
    const clock = fakeScheduler();
    const out: AiStreamEvent[] = [];
    const batcher = createAiStreamEventBatcher((event) => out.push(event), clock.scheduler);
    batcher.push(delta("a"));
    batcher.push(delta("b"));
    batcher.push(thinking("c"));
    expect(clock.frames.size).toBe(1);
    expect([...clock.timers.values()].map((t) => t.ms)).toEqual([STREAM_BATCH_MAX_WAIT_MS]);
    clock.frame();
    expect(clock.timers.size).toBe(0);
    expect(describeEvents(out)).toEqual(["delta:ab", "thinking_delta:c"]);
    // A later delta schedules again.
    batcher.push(delta("d"));
    expect(clock.frames.size).toBe(1);
    expect(clock.timers.size).toBe(1);
  });

  it("without a scheduler passes every event at once", () => {
    const out: AiStreamEvent[] = [];
    const batcher = createAiStreamEventBatcher((event) => out.push(event), null);
    batcher.push(delta("a"));
    batcher.push(delta("b"));
    expect(describeEvents(out)).toEqual(["delta:a", "delta:b"]);
  });
});

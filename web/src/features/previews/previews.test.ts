import { describe, expect, it } from "vitest";
import { supportsPdfJsRuntime } from "./model/runtime";
import { createWheelPageTurner, WHEEL_PAGE_TURN_DELAY_MS } from "./model/wheel";

describe("supportsPdfJsRuntime", () => {
  const withResolvers = () => ({});
  it.each([
    { name: "the page's own promise", value: undefined, expected: typeof (Promise as { withResolvers?: unknown }).withResolvers === "function" },
    { name: "a constructor with withResolvers", value: Object.assign(function Fake() {}, { withResolvers }), expected: true },
    { name: "an object with withResolvers", value: { withResolvers }, expected: true },
    { name: "a constructor without it", value: function Fake() {}, expected: false },
    { name: "withResolvers that is not a function", value: { withResolvers: 1 }, expected: false },
    { name: "null", value: null, expected: false },
    { name: "a string", value: "Promise", expected: false },
    { name: "a number", value: 3, expected: false },
  ])("$name", ({ value, expected }) => {
    expect(value === undefined ? supportsPdfJsRuntime() : supportsPdfJsRuntime(value)).toBe(expected);
  });
});

describe("createWheelPageTurner", () => {
  const run = (events: { at: number; deltaX?: number; deltaY: number }[]) => {
    let time = 0;
    const turn = createWheelPageTurner(() => time);
    return events.map((event) => {
      time = event.at;
      return turn(event.deltaX ?? 0, event.deltaY);
    });
  };

  it("six notches within the delay turn one page", () => {
    const outcomes = run([0, 30, 60, 90, 120, 150].map((at) => ({ at, deltaY: 100 })));
    expect(outcomes.map((outcome) => outcome.step)).toEqual([1, 0, 0, 0, 0, 0]);
    expect(outcomes.every((outcome) => outcome.consume)).toBe(true);
  });

  it.each([
    { name: "a notch after the delay turns again", events: [{ at: 0, deltaY: 50 }, { at: WHEEL_PAGE_TURN_DELAY_MS, deltaY: 50 }], steps: [1, 1], consumed: [true, true] },
    { name: "upwards turns back", events: [{ at: 0, deltaY: -50 }], steps: [-1], consumed: [true] },
    { name: "a small movement is left alone", events: [{ at: 0, deltaY: 17 }], steps: [0], consumed: [false] },
    { name: "the smallest movement turns", events: [{ at: 0, deltaY: 18 }], steps: [1], consumed: [true] },
    { name: "a mostly horizontal gesture is left alone", events: [{ at: 0, deltaX: 60, deltaY: 50 }], steps: [0], consumed: [false] },
    { name: "a left-alone event does not start the delay", events: [{ at: 0, deltaY: 5 }, { at: 10, deltaY: 40 }], steps: [0, 1], consumed: [false, true] },
  ])("$name", ({ events, steps, consumed }) => {
    const outcomes = run(events);
    expect(outcomes.map((outcome) => outcome.step)).toEqual(steps);
    expect(outcomes.map((outcome) => outcome.consume)).toEqual(consumed);
  });
});

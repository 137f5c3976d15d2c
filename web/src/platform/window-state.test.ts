import { afterEach, describe, expect, it, vi } from "vitest";
import {
  APP_WINDOW_STATE_KEY,
  createWindowStateSaveScheduler,
  type CurrentWindowState,
  isRestorableWindowSize,
  normalizeRestoredPhysicalWindowSize,
  parseAppWindowState,
  readAppWindowState,
  restoreCurrentWindowState,
  saveAppWindowState,
  type WindowStateOps,
  windowStateIntersectsMonitor,
} from "./window-state";

afterEach(() => {
  localStorage.clear();
  vi.useRealTimers();
});

const valid = { version: 1, width: 1600, height: 900, x: 10, y: 20, maximized: true, scaleFactor: 1, updatedAt: 5 };

describe("parseAppWindowState", () => {
  it.each([
    ["a valid record", valid, true],
    ["version 2", { ...valid, version: 2 }, false],
    ["a negative scale", { ...valid, scaleFactor: -1 }, false],
    ["a zero scale", { ...valid, scaleFactor: 0 }, false],
    ["width 479", { ...valid, width: 479 }, false],
    ["height 319", { ...valid, height: 319 }, false],
    ["width 480 by 320", { ...valid, width: 480, height: 320 }, true],
    ["a text width", { ...valid, width: "1600" }, false],
    ["an infinite x", { ...valid, x: Infinity }, false],
    ["negative coordinates", { ...valid, x: -1920, y: -40 }, true],
    ["an array", [1, 2], false],
    ["null", null, false],
  ])("%s", (_name, value, accepted) => {
    expect(parseAppWindowState(value) !== null).toBe(accepted);
  });

  it("reads a non-boolean maximized as false", () => {
    expect(parseAppWindowState({ ...valid, maximized: "yes" })?.maximized).toBe(false);
  });

  it("treats unparsable stored text as no state", () => {
    localStorage.setItem(APP_WINDOW_STATE_KEY, "{not json");
    expect(readAppWindowState()).toBeNull();
  });

  it("saves nothing below 480 by 320 and stamps version and time otherwise", () => {
    const state: CurrentWindowState = { width: 479, height: 900, x: 0, y: 0, maximized: false, scaleFactor: 1 };
    saveAppWindowState(state, 1);
    expect(localStorage.getItem(APP_WINDOW_STATE_KEY)).toBeNull();
    saveAppWindowState({ ...state, width: 800 }, 1234);
    expect(JSON.parse(localStorage.getItem(APP_WINDOW_STATE_KEY)!)).toEqual({
      version: 1,
      width: 800,
      height: 900,
      x: 0,
      y: 0,
      maximized: false,
      scaleFactor: 1,
      updatedAt: 1234,
    });
    expect(isRestorableWindowSize(480, 320)).toBe(true);
  });
});

describe("restore geometry", () => {
  it.each([
    [{ width: 1600, height: 900 }, 1, 1.5, { width: 2400, height: 1350 }],
    [{ width: 1500, height: 900 }, 2, 1, { width: 980, height: 560 }],
    [{ width: 1000, height: 600 }, 1, 1, { width: 1000, height: 600 }],
    [{ width: 500, height: 400 }, 1, 1.25, { width: 1225, height: 700 }],
  ])("%j saved at %d, now at %d", (size, saved, current, expected) => {
    expect(normalizeRestoredPhysicalWindowSize(size, saved, current)).toEqual(expected);
  });

  const monitor = { workArea: { x: 0, y: 0, width: 1920, height: 1040 } };
  it.each([
    ["fully inside", { x: 100, y: 100, width: 800, height: 600 }, true],
    ["120 by 80 inside at the right edge", { x: 1800, y: 960, width: 800, height: 600 }, true],
    ["119 wide inside", { x: 1801, y: 100, width: 800, height: 600 }, false],
    ["79 high inside", { x: 100, y: 961, width: 800, height: 600 }, false],
    ["off to the left", { x: -700, y: 100, width: 800, height: 600 }, false],
    ["a small window wholly inside", { x: 0, y: 0, width: 100, height: 60 }, true],
  ])("%s", (_name, rect, expected) => {
    expect(windowStateIntersectsMonitor(rect, monitor)).toBe(expected);
  });
});

function fakeOps(overrides: Partial<WindowStateOps> = {}) {
  const log: string[] = [];
  const ops: WindowStateOps = {
    setMinLogicalSize: async (w, h) => void log.push(`min ${w}x${h}`),
    scaleFactor: async () => 1,
    setPhysicalSize: async (w, h) => void log.push(`size ${w}x${h}`),
    setPhysicalPosition: async (x, y) => void log.push(`position ${x},${y}`),
    canPlaceWindows: () => true,
    availableMonitors: async () => [{ workArea: { x: 0, y: 0, width: 1920, height: 1080 } }],
    maximize: async () => void log.push("maximize"),
    isMaximized: async () => false,
    readCurrentState: async () => ({ width: 1280, height: 760, x: 5, y: 6, maximized: false, scaleFactor: 1 }),
    ...overrides,
  };
  return { ops, log };
}

describe("restoreCurrentWindowState", () => {
  const saved = parseAppWindowState({ ...valid, x: 10.4, y: 19.6 })!;

  it("sets the minimum, size, rounded position and maximize, then saves", async () => {
    const { ops, log } = fakeOps();
    await restoreCurrentWindowState(saved, ops, () => 99);
    expect(log).toEqual(["min 980x560", "size 1600x900", "position 10,20", "maximize"]);
    expect(JSON.parse(localStorage.getItem(APP_WINDOW_STATE_KEY)!).updatedAt).toBe(99);
  });

  it.each([
    ["no monitor overlaps", { availableMonitors: async () => [{ workArea: { x: 5000, y: 0, width: 800, height: 600 } }] }, false],
    ["monitors cannot be listed", { availableMonitors: async () => Promise.reject(new Error("no")) }, true],
    ["there are no monitors", { availableMonitors: async () => [] }, true],
    ["the window system cannot place windows", { canPlaceWindows: () => false }, false],
  ] as const)("when %s the position is restored: %s", async (_name, override, placed) => {
    const { ops, log } = fakeOps(override as Partial<WindowStateOps>);
    await restoreCurrentWindowState(saved, ops);
    expect(log.some((line) => line.startsWith("position"))).toBe(placed);
  });

  it("stops silently at a failing step and still reports and saves", async () => {
    const { ops, log } = fakeOps({ setPhysicalSize: async () => Promise.reject(new Error("gone")), isMaximized: async () => true });
    await expect(restoreCurrentWindowState(saved, ops)).resolves.toBe(true);
    expect(log).toEqual(["min 980x560"]);
    expect(localStorage.getItem(APP_WINDOW_STATE_KEY)).not.toBeNull();
  });

  it("without a saved state only reports and saves", async () => {
    const { ops, log } = fakeOps();
    await expect(restoreCurrentWindowState(null, ops)).resolves.toBe(false);
    expect(log).toEqual([]);
    expect(JSON.parse(localStorage.getItem(APP_WINDOW_STATE_KEY)!).width).toBe(1280);
  });
});

describe("save scheduling", () => {
  it("two moves within 250 ms give one save, 250 ms after the last", () => {
    vi.useFakeTimers();
    const save = vi.fn();
    const scheduler = createWindowStateSaveScheduler(save);
    scheduler.schedule();
    vi.advanceTimersByTime(200);
    scheduler.schedule();
    vi.advanceTimersByTime(249);
    expect(save).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(save).toHaveBeenCalledTimes(1);
    scheduler.schedule();
    scheduler.cancel();
    vi.advanceTimersByTime(1000);
    expect(save).toHaveBeenCalledTimes(1);
  });
});

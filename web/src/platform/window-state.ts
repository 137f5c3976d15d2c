// The main window's saved size, position and maximized state, and how it is
// put back at start-up. Window operations come in through `WindowStateOps` so
// the rules run the same against the desktop host and in tests.
import { isPlainObject, readStoredJson, writeStoredJson } from "./storage";

export const APP_WINDOW_STATE_KEY = "brackwen.windowState";
export const APP_WINDOW_STATE_VERSION = 1;
export const MIN_RESTORABLE_WINDOW_WIDTH = 480;
export const MIN_RESTORABLE_WINDOW_HEIGHT = 320;
export const APP_WINDOW_MIN_LOGICAL_WIDTH = 980;
export const APP_WINDOW_MIN_LOGICAL_HEIGHT = 560;
export const WINDOW_STATE_SAVE_DELAY_MS = 250;

/** Sizes and positions in physical pixels. */
export type CurrentWindowState = {
  width: number;
  height: number;
  x: number;
  y: number;
  maximized: boolean;
  scaleFactor: number;
};

export type AppWindowState = CurrentWindowState & { version: number; updatedAt: number };

export type Rect = { x: number; y: number; width: number; height: number };
export type MonitorInfo = { workArea: Rect };

export type WindowStateOps = {
  setMinLogicalSize(width: number, height: number): Promise<void>;
  scaleFactor(): Promise<number>;
  setPhysicalSize(width: number, height: number): Promise<void>;
  setPhysicalPosition(x: number, y: number): Promise<void>;
  /** False where the window system does not let clients place windows. */
  canPlaceWindows(): boolean;
  availableMonitors(): Promise<MonitorInfo[]>;
  maximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  readCurrentState(): Promise<CurrentWindowState | null>;
};

function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function isRestorableWindowSize(width: number, height: number): boolean {
  return width >= MIN_RESTORABLE_WINDOW_WIDTH && height >= MIN_RESTORABLE_WINDOW_HEIGHT;
}

export function parseAppWindowState(value: unknown): AppWindowState | null {
  if (!isPlainObject(value) || value.version !== APP_WINDOW_STATE_VERSION) return null;
  const { width, height, x, y, scaleFactor } = value;
  if (![width, height, x, y, scaleFactor].every(isFiniteNumber)) return null;
  const w = width as number;
  const h = height as number;
  if (!isRestorableWindowSize(w, h) || (scaleFactor as number) <= 0) return null;
  return {
    version: APP_WINDOW_STATE_VERSION,
    width: w,
    height: h,
    x: x as number,
    y: y as number,
    scaleFactor: scaleFactor as number,
    maximized: typeof value.maximized === "boolean" ? value.maximized : false,
    updatedAt: isFiniteNumber(value.updatedAt) ? value.updatedAt : 0,
  };
}

export function readAppWindowState(): AppWindowState | null {
  return parseAppWindowState(readStoredJson(APP_WINDOW_STATE_KEY));
}

export function saveAppWindowState(state: CurrentWindowState, now: number = Date.now()): void {
  if (!isRestorableWindowSize(state.width, state.height)) return;
  writeStoredJson(APP_WINDOW_STATE_KEY, {
    version: APP_WINDOW_STATE_VERSION,
    width: state.width,
    height: state.height,
    x: state.x,
    y: state.y,
    maximized: state.maximized,
    scaleFactor: state.scaleFactor,
    updatedAt: now,
  });
}

/** The saved physical size scaled to the current scale, never below the window's minimum. */
export function normalizeRestoredPhysicalWindowSize(
  size: { width: number; height: number },
  savedScale: number,
  currentScale: number,
): { width: number; height: number } {
  const ratio = currentScale / savedScale;
  return {
    width: Math.max(Math.round(size.width * ratio), Math.ceil(APP_WINDOW_MIN_LOGICAL_WIDTH * currentScale)),
    height: Math.max(Math.round(size.height * ratio), Math.ceil(APP_WINDOW_MIN_LOGICAL_HEIGHT * currentScale)),
  };
}

/** The saved rectangle overlaps the monitor's work area by at least 120×80 (or the whole window). */
export function windowStateIntersectsMonitor(state: Rect, monitor: MonitorInfo): boolean {
  const area = monitor.workArea;
  const overlapWidth = Math.min(state.x + state.width, area.x + area.width) - Math.max(state.x, area.x);
  const overlapHeight = Math.min(state.y + state.height, area.y + area.height) - Math.max(state.y, area.y);
  return overlapWidth >= Math.min(120, state.width) && overlapHeight >= Math.min(80, state.height);
}

export async function canRestoreWindowPosition(state: Rect, ops: WindowStateOps): Promise<boolean> {
  if (!ops.canPlaceWindows()) return false;
  let monitors: MonitorInfo[];
  try {
    monitors = await ops.availableMonitors();
  } catch {
    return true;
  }
  if (monitors.length === 0) return true;
  return monitors.some((monitor) => windowStateIntersectsMonitor(state, monitor));
}

async function applySavedState(state: AppWindowState, ops: WindowStateOps): Promise<void> {
  await ops.setMinLogicalSize(APP_WINDOW_MIN_LOGICAL_WIDTH, APP_WINDOW_MIN_LOGICAL_HEIGHT);
  const currentScale = await ops.scaleFactor();
  const size = normalizeRestoredPhysicalWindowSize(state, state.scaleFactor, currentScale);
  await ops.setPhysicalSize(size.width, size.height);
  if (await canRestoreWindowPosition(state, ops)) {
    await ops.setPhysicalPosition(Math.round(state.x), Math.round(state.y));
  }
  if (state.maximized) await ops.maximize();
}

/** Reads the window afresh and saves it; a failed read saves nothing. */
export async function saveCurrentWindowState(ops: WindowStateOps, now: () => number = Date.now): Promise<void> {
  let current: CurrentWindowState | null;
  try {
    current = await ops.readCurrentState();
  } catch {
    return;
  }
  if (current) saveAppWindowState(current, now());
}

/**
 * Puts the saved state back, then reports the maximized state and saves.
 * A failing step ends the restore silently; the report and save still follow.
 */
export async function restoreCurrentWindowState(
  state: AppWindowState | null,
  ops: WindowStateOps,
  now: () => number = Date.now,
): Promise<boolean> {
  if (state) {
    try {
      await applySavedState(state, ops);
    } catch {
      // Leave the window as far as it got.
    }
  }
  let maximized: boolean;
  try {
    maximized = await ops.isMaximized();
  } catch {
    maximized = false;
  }
  await saveCurrentWindowState(ops, now);
  return maximized;
}

/** Saves 250 ms after the last of a series of resize or move events. */
export function createWindowStateSaveScheduler(save: () => void, delayMs: number = WINDOW_STATE_SAVE_DELAY_MS) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    schedule(): void {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        save();
      }, delayMs);
    },
    cancel(): void {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}

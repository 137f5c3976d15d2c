// Helpers acting on the window the page runs in.
import type { CurrentWindowState, MonitorInfo, WindowStateOps } from "../window-state";
import { FRAMEWORK } from "./framework";
import { hostBridge, invokeCommand, isDesktopRuntime } from "./runtime";

async function whenInRuntime(operation: string): Promise<void> {
  if (!isDesktopRuntime()) return;
  await invokeCommand(operation);
}

export const minimizeCurrentWindow = () => whenInRuntime(FRAMEWORK.windowMinimize);
export const toggleMaximizeCurrentWindow = () => whenInRuntime(FRAMEWORK.windowToggleMaximize);
export const startCurrentWindowDrag = () => whenInRuntime(FRAMEWORK.windowStartDragging);
export const closeCurrentWindow = () => whenInRuntime(FRAMEWORK.windowClose);

export async function isCurrentWindowMaximized(): Promise<boolean> {
  if (!isDesktopRuntime()) return false;
  return (await invokeCommand(FRAMEWORK.windowIsMaximized)) === true;
}

async function queryOr(operation: string, neutral: boolean): Promise<boolean> {
  if (!isDesktopRuntime()) return neutral;
  try {
    const value = await invokeCommand(operation);
    return typeof value === "boolean" ? value : neutral;
  } catch {
    return neutral;
  }
}

export const isCurrentWindowFocused = () => queryOr(FRAMEWORK.windowIsFocused, true);
export const isCurrentWindowVisible = () => queryOr(FRAMEWORK.windowIsVisible, true);
export const isCurrentWindowMinimized = () => queryOr(FRAMEWORK.windowIsMinimized, false);

function numberField(value: unknown, name: string): number {
  const field = typeof value === "object" && value !== null ? (value as Record<string, unknown>)[name] : undefined;
  if (typeof field !== "number" || !Number.isFinite(field)) throw new Error(`window reply has no ${name}`);
  return field;
}

/** Accepts {x, y, width, height} or {position: {x, y}, size: {width, height}}. */
function parseRect(value: unknown): { x: number; y: number; width: number; height: number } {
  const record = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  if (record.position !== undefined || record.size !== undefined) {
    return {
      x: numberField(record.position, "x"),
      y: numberField(record.position, "y"),
      width: numberField(record.size, "width"),
      height: numberField(record.size, "height"),
    };
  }
  return {
    x: numberField(value, "x"),
    y: numberField(value, "y"),
    width: numberField(value, "width"),
    height: numberField(value, "height"),
  };
}

export async function readCurrentWindowState(): Promise<CurrentWindowState | null> {
  if (!isDesktopRuntime()) return null;
  const [size, position, maximized, scaleFactor] = await Promise.all([
    invokeCommand(FRAMEWORK.windowOuterSize),
    invokeCommand(FRAMEWORK.windowOuterPosition),
    invokeCommand(FRAMEWORK.windowIsMaximized),
    invokeCommand(FRAMEWORK.windowScaleFactor),
  ]);
  return {
    width: numberField(size, "width"),
    height: numberField(size, "height"),
    x: numberField(position, "x"),
    y: numberField(position, "y"),
    maximized: maximized === true,
    scaleFactor: typeof scaleFactor === "number" ? scaleFactor : 1,
  };
}

/** The window operations of the state restore, over the host bridge. */
export const hostWindowStateOps: WindowStateOps = {
  async setMinLogicalSize(width, height) {
    // The host takes physical pixels.
    const scale = await hostWindowStateOps.scaleFactor();
    await invokeCommand(FRAMEWORK.windowSetMinSize, {
      width: Math.ceil(width * scale),
      height: Math.ceil(height * scale),
    });
  },
  async scaleFactor() {
    const value = await invokeCommand(FRAMEWORK.windowScaleFactor);
    if (typeof value !== "number" || !(value > 0)) throw new Error("window reply has no scale factor");
    return value;
  },
  async setPhysicalSize(width, height) {
    await invokeCommand(FRAMEWORK.windowSetSize, { width, height });
  },
  async setPhysicalPosition(x, y) {
    await invokeCommand(FRAMEWORK.windowSetPosition, { x, y });
  },
  canPlaceWindows() {
    return hostBridge()?.canPlaceWindows !== false;
  },
  async availableMonitors() {
    const value = await invokeCommand(FRAMEWORK.windowAvailableMonitors);
    if (!Array.isArray(value)) return [];
    return value.map(
      (monitor): MonitorInfo => ({
        workArea: parseRect((monitor as Record<string, unknown>).workArea ?? monitor),
      }),
    );
  },
  async maximize() {
    await invokeCommand(FRAMEWORK.windowMaximize);
  },
  isMaximized: isCurrentWindowMaximized,
  readCurrentState: readCurrentWindowState,
};

/** Runs one of the web view's editing commands through the host (paste needs it). */
export async function executeEditingCommand(
  command: "undo" | "redo" | "cut" | "copy" | "paste" | "select_all",
): Promise<void> {
  await invokeCommand(FRAMEWORK.webviewExecuteEditingCommand, { command });
}

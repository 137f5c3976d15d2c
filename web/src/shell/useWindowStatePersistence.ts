import { useCallback, useEffect, useRef, useState } from "react";
import {
  hostWindowStateOps,
  isDesktopRuntime,
  listenCurrentWindowMoved,
  listenCurrentWindowResized,
  toggleMaximizeCurrentWindow,
} from "../platform/bridge";
import {
  createWindowStateSaveScheduler,
  readAppWindowState,
  restoreCurrentWindowState,
  saveCurrentWindowState,
  type WindowStateOps,
} from "../platform/window-state";

/**
 * Restores the main window's saved size and position once, then keeps saving:
 * 250 ms after the last resize or move, and at once after the maximize toggle.
 */
export function useWindowStatePersistence(ops: WindowStateOps = hostWindowStateOps) {
  const [maximized, setMaximized] = useState(false);
  const active = useRef(true);

  useEffect(() => {
    if (!isDesktopRuntime()) return;
    active.current = true;
    const scheduler = createWindowStateSaveScheduler(() => {
      if (active.current) void saveCurrentWindowState(ops);
    });
    const onChange = () => {
      scheduler.schedule();
      void ops.isMaximized().then(
        (value) => active.current && setMaximized(value),
        () => undefined,
      );
    };
    const unlistenResized = listenCurrentWindowResized(onChange);
    const unlistenMoved = listenCurrentWindowMoved(onChange);
    void restoreCurrentWindowState(readAppWindowState(), ops).then((value) => {
      if (active.current) setMaximized(value);
    });
    return () => {
      active.current = false;
      scheduler.cancel();
      unlistenResized?.();
      unlistenMoved?.();
    };
  }, [ops]);

  const toggleMaximize = useCallback(async () => {
    try {
      await toggleMaximizeCurrentWindow();
    } catch {
      // The window stays as it was.
    }
    let value: boolean;
    try {
      value = await ops.isMaximized();
    } catch {
      value = false;
    }
    setMaximized(value);
    await saveCurrentWindowState(ops);
  }, [ops]);

  return { maximized, toggleMaximize };
}

import { useEffect } from "react";
import { isBrowserFindNextShortcut } from "../workbench/layout/model/layout-model";

/** Keeps the web view's own find-next (Ctrl/Cmd+G) from ever opening. */
export function useBrowserShortcutGuard(): void {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (isBrowserFindNextShortcut(event)) event.preventDefault();
    };
    // Bubble phase, so a part of the interface that handles the key first wins.
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
}

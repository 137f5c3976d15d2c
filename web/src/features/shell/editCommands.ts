import { executeEditingCommand, isDesktopRuntime } from "../../platform/bridge";
import type { EditCommand } from "./menus";

// Focus inside these belongs to the chrome, not to what the user edits.
const CHROME_SELECTORS = [
  ".topbar-menu",
  ".topbar-panel-toggles",
  ".topbar-user-menu-root",
  ".settings-panel",
  ".activity-bar",
];

export function isChromeElement(element: Element): boolean {
  return CHROME_SELECTORS.some((selector) => element.closest(selector) !== null);
}

/** Remembers the last focused element outside the chrome. */
export function createEditTargetTracker(doc: Document) {
  let last: HTMLElement | null = null;
  const onFocusIn = (event: FocusEvent) => {
    const target = event.target;
    if (target instanceof HTMLElement && !isChromeElement(target)) last = target;
  };
  doc.addEventListener("focusin", onFocusIn);
  return {
    refocus(): void {
      if (last && last.isConnected) last.focus();
    },
    dispose(): void {
      doc.removeEventListener("focusin", onFocusIn);
    },
  };
}

/**
 * Undo, redo, cut, copy and select all run as the page's editing command.
 * WebKitGTK refuses script-initiated paste, so paste goes through the host.
 */
export function runPageEditingCommand(command: EditCommand): void {
  if (command === "paste" && isDesktopRuntime()) {
    void executeEditingCommand("paste").catch(() => undefined);
    return;
  }
  try {
    document.execCommand(command);
  } catch {
    // The command is not available here; nothing happens.
  }
}

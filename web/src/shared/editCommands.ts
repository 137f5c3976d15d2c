import { executeEditingCommand, isDesktopRuntime } from "../platform/bridge";

/** The editing commands the Edit menu and the text fields' context menus run. */
export type EditCommand = "undo" | "redo" | "cut" | "copy" | "paste" | "selectAll";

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

function isEditTarget(element: Element | null, doc: Document): element is HTMLElement {
  return element instanceof HTMLElement && element !== doc.body && !isChromeElement(element);
}

/**
 * Remembers the last focused element outside the chrome. An element that
 * already has the focus when tracking starts counts too: the tracker starts
 * after the shell's first paint, and the user may be quicker.
 */
export function createEditTargetTracker(doc: Document) {
  let last: HTMLElement | null = isEditTarget(doc.activeElement, doc) ? doc.activeElement : null;
  const onFocusIn = (event: FocusEvent) => {
    const target = event.target;
    if (target instanceof Element && isEditTarget(target, doc)) last = target;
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

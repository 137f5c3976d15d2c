// Where the user is looking when a run finishes, and the desktop and browser
// notifications used when the notification window cannot be shown.
import { sendSystemNotification } from "../../../platform/bridge/notifications";
import { isCurrentWindowFocused, isCurrentWindowMinimized, isCurrentWindowVisible } from "../../../platform/bridge/window";
import { COMPLETION_BROWSER_NOTIFICATION_CLOSE_MS, COMPLETION_BROWSER_NOTIFICATION_TAG } from "./model";

/** The document's own view: focused and visible. */
export function isAppFocusedAndVisible(): boolean {
  return typeof document !== "undefined" && document.hasFocus() && document.visibilityState === "visible";
}

/** The document check, then the window's: focused, visible and not minimized. */
export async function resolveAppFocusedAndVisible(): Promise<boolean> {
  if (!isAppFocusedAndVisible()) return false;
  try {
    const [focused, visible, minimized] = await Promise.all([isCurrentWindowFocused(), isCurrentWindowVisible(), isCurrentWindowMinimized()]);
    return focused && visible && !minimized;
  } catch {
    return isAppFocusedAndVisible();
  }
}

export function showCompletionBrowserNotification(title: string, body: string, onClick: () => void): void {
  try {
    if (typeof Notification === "undefined") return;
    const show = () => {
      const notification = new Notification(title, { body, tag: COMPLETION_BROWSER_NOTIFICATION_TAG });
      notification.onclick = () => {
        window.focus();
        onClick();
        notification.close();
      };
      window.setTimeout(() => notification.close(), COMPLETION_BROWSER_NOTIFICATION_CLOSE_MS);
    };
    if (Notification.permission === "granted") show();
    else if (Notification.permission === "default") {
      void Notification.requestPermission()
        .then((answer) => {
          if (answer === "granted") show();
        })
        .catch(() => undefined);
    }
  } catch {
    // A notification the page cannot show is left out.
  }
}

/** The desktop notification, else the browser's own. */
export async function showCompletionSystemNotification(title: string, body: string, onClick: () => void): Promise<void> {
  const shown = await sendSystemNotification(title, body).catch(() => false);
  if (!shown) showCompletionBrowserNotification(title, body, onClick);
}

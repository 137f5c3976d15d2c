import { FRAMEWORK } from "./framework";
import { invokeCommand, isDesktopRuntime } from "./runtime";

function pagePermission(): NotificationPermission | null {
  try {
    return typeof Notification === "undefined" ? null : Notification.permission;
  } catch {
    return null;
  }
}

async function notificationPermitted(): Promise<boolean> {
  const decided = pagePermission();
  if (decided === "granted") return true;
  if (decided === "denied") return false;
  if ((await invokeCommand(FRAMEWORK.notificationIsPermissionGranted)) === true) return true;
  return (await invokeCommand(FRAMEWORK.notificationRequestPermission)) === "granted";
}

/** Shows a desktop notification with sound; true when one was shown. */
export async function sendSystemNotification(title: string, body: string): Promise<boolean> {
  if (!isDesktopRuntime()) return false;
  try {
    if (!(await notificationPermitted())) return false;
    await invokeCommand(FRAMEWORK.notificationNotify, { title, body, sound: true });
    return true;
  } catch {
    return false;
  }
}

import { readInitialTheme, type Theme } from "./shared/preferences/model";

/**
 * The main window's frame (title bar with the program's mark, activity bar,
 * the workbench's ground) in the stored theme, drawn with plain DOM while the
 * workbench's script loads. React replaces it with the workbench when it first
 * commits into the container. Hidden from assistive technology: it has no
 * controls.
 */
export function drawStartFrame(container: HTMLElement, theme: Theme = readInitialTheme()): void {
  // The same attribute the workbench sets on its first commit; nothing is stored.
  if (theme === "classic") document.documentElement.removeAttribute("data-theme");
  else document.documentElement.setAttribute("data-theme", theme);
  const frame = document.createElement("div");
  frame.className = "start-frame";
  frame.setAttribute("aria-hidden", "true");
  const topbar = document.createElement("div");
  topbar.className = "start-frame-topbar";
  const icon = document.createElement("span");
  icon.className = "app-icon";
  icon.textContent = "B";
  topbar.append(icon);
  const workbench = document.createElement("div");
  workbench.className = "start-frame-workbench";
  const activity = document.createElement("div");
  activity.className = "start-frame-activity";
  workbench.append(activity);
  frame.append(topbar, workbench);
  container.replaceChildren(frame);
}

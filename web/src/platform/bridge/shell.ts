// Helpers over the shell commands, each with its value outside the runtime.
import type { CompletionToastPayload } from "./events";
import { invokeCommand, isDesktopRuntime } from "./runtime";

declare const __BRACKWEN_WEBSITE_URL__: string;

/** The maker's website, the same build setting the host uses; empty when not configured. */
export const WEBSITE_URL: string = typeof __BRACKWEN_WEBSITE_URL__ === "string" ? __BRACKWEN_WEBSITE_URL__ : "";

export function websiteAddress(path = ""): string {
  if (!WEBSITE_URL) return "";
  return WEBSITE_URL.replace(/\/+$/, "") + path;
}

export const USER_GUIDE_PATH = "/guide.html";

export async function getStartupWorkspacePath(): Promise<string | null> {
  if (!isDesktopRuntime()) return null;
  const value = await invokeCommand("startup_workspace_path");
  return typeof value === "string" ? value : null;
}

export async function startWorkspaceWatcher(path: string): Promise<boolean> {
  if (!isDesktopRuntime()) return false;
  return (await invokeCommand("start_workspace_watcher", { path })) === true;
}

export async function stopWorkspaceWatcher(): Promise<boolean> {
  if (!isDesktopRuntime()) return false;
  return (await invokeCommand("stop_workspace_watcher")) === true;
}

async function flagOrFalse(name: string, args?: Record<string, unknown>): Promise<boolean> {
  if (!isDesktopRuntime()) return false;
  try {
    return (await invokeCommand(name, args)) === true;
  } catch {
    return false;
  }
}

export const playNativeCompletionSound = () => flagOrFalse("play_completion_sound");
export const showCompletionToastWindow = (toast: CompletionToastPayload) =>
  flagOrFalse("show_completion_toast", {
    title: toast.title,
    status: toast.status,
    body: toast.body,
    sessionId: toast.sessionId,
  });
export const focusMainWindow = (sessionId: string) => flagOrFalse("focus_main_window", { sessionId });
export const closeCompletionToastWindow = () => flagOrFalse("close_completion_toast");
export const isPortableDistribution = () => flagOrFalse("is_portable_distribution");

/** Opens an address in a new browser tab that cannot reach back to this page. */
function openInNewTab(url: string): void {
  if (!url || typeof window === "undefined") return;
  window.open(url, "_blank", "noopener,noreferrer");
}

async function openPage(command: string, fallbackUrl: string): Promise<void> {
  if (!isDesktopRuntime()) {
    openInNewTab(fallbackUrl);
    return;
  }
  await invokeCommand(command);
}

export const openPortableDownloadPage = () => openPage("open_portable_download_page", websiteAddress());
export const openUserGuidePage = () => openPage("open_user_guide_page", websiteAddress(USER_GUIDE_PATH));
// Linux has no WebView2 runtime to download; like the host, send the user to the guide.
export const openWebView2DownloadPage = () =>
  openPage("open_webview2_download_page", websiteAddress(USER_GUIDE_PATH));

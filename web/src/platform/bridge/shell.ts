// Helpers over the shell commands, each with its value outside the runtime.
import * as commands from "./commands";
import type { CompletionToastPayload } from "./events";
import { isDesktopRuntime } from "./runtime";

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
  const value = await commands.startupWorkspacePath();
  return typeof value === "string" ? value : null;
}

export async function startWorkspaceWatcher(path: string): Promise<boolean> {
  if (!isDesktopRuntime()) return false;
  return (await commands.startWorkspaceWatcher({ path })) === true;
}

export async function stopWorkspaceWatcher(): Promise<boolean> {
  if (!isDesktopRuntime()) return false;
  return (await commands.stopWorkspaceWatcher()) === true;
}

async function flagOrFalse(call: () => Promise<boolean>): Promise<boolean> {
  if (!isDesktopRuntime()) return false;
  try {
    return (await call()) === true;
  } catch {
    return false;
  }
}

export const playNativeCompletionSound = () => flagOrFalse(commands.playCompletionSound);
export const showCompletionToastWindow = (toast: CompletionToastPayload) =>
  flagOrFalse(() =>
    commands.showCompletionToast({
      title: toast.title,
      status: toast.status,
      body: toast.body,
      sessionId: toast.sessionId,
    }),
  );
export const focusMainWindow = (sessionId: string) => flagOrFalse(() => commands.focusMainWindow({ sessionId }));
export const closeCompletionToastWindow = () => flagOrFalse(commands.closeCompletionToast);
export const isPortableDistribution = () => flagOrFalse(commands.isPortableDistribution);

/** Opens an address in a new browser tab that cannot reach back to this page. */
function openInNewTab(url: string): void {
  if (!url || typeof window === "undefined") return;
  window.open(url, "_blank", "noopener,noreferrer");
}

async function openPage(command: () => Promise<null>, fallbackUrl: string): Promise<void> {
  if (!isDesktopRuntime()) {
    openInNewTab(fallbackUrl);
    return;
  }
  await command();
}

export const openPortableDownloadPage = () => openPage(commands.openPortableDownloadPage, websiteAddress());
export const openUserGuidePage = () => openPage(commands.openUserGuidePage, websiteAddress(USER_GUIDE_PATH));
// Linux has no WebView2 runtime to download; like the host, send the user to the guide.
export const openWebView2DownloadPage = () =>
  openPage(commands.openWebview2DownloadPage, websiteAddress(USER_GUIDE_PATH));

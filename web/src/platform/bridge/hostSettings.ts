// What the page tells the host about its own settings: the host serves the
// page policy and its own pages, and cannot read the page's storage.
import { FRAMEWORK } from "./framework";
import { invokeCommand, isDesktopRuntime } from "./runtime";

/**
 * Tells the host the remote-agent address the page now uses ("" for none), so
 * the page policy admits that service. Resolves false only when the host says
 * the page now shown was loaded with a policy that does not admit it yet (it
 * will after the next start); true when it does, outside the desktop, or when
 * the host does not answer the question.
 */
export async function tellHostRemoteAgentAddress(address: string): Promise<boolean> {
  if (!isDesktopRuntime()) return true;
  try {
    const reply = await invokeCommand(FRAMEWORK.appSetRemoteAgentAddress, { address });
    if (typeof reply === "object" && reply !== null && (reply as Record<string, unknown>).admitted === false) return false;
  } catch {
    // An address the host refuses is one the page refuses too.
  }
  return true;
}

/** Tells the host the interface language, which its own pages (the crash page) then speak. */
export async function tellHostInterfaceLanguage(locale: string): Promise<void> {
  if (!isDesktopRuntime()) return;
  try {
    await invokeCommand(FRAMEWORK.appSetInterfaceLanguage, { locale });
  } catch {
    // An older or test host without the operation keeps its English pages.
  }
}

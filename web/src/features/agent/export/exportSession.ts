// The agent panel's "Export session": the active conversation as a Markdown
// file, saved through the host's save picker in the desktop program and
// downloaded elsewhere.
import { pickSavePath } from "../../../platform/bridge/dialogs";
import { saveFile } from "../../../platform/bridge/commands/workspace-services";
import { isDesktopRuntime } from "../../../platform/bridge/runtime";
import { joinPath } from "../../../shared/model/paths";
import type { AgentSession } from "../../../platform/bridge/records";
import { displaySessionTitle } from "../model/sessions/actions";
import { exportFileName, sessionToMarkdown, type ExportSecrets, type Translate } from "./sessionMarkdown";

export type ExportSessionHost = {
  isDesktop: () => boolean;
  pickSavePath: (defaultPath: string) => Promise<string | null>;
  saveFile: (path: string, contents: string) => Promise<unknown>;
  download: (fileName: string, contents: string) => void;
};

function downloadText(fileName: string, contents: string): void {
  const url = URL.createObjectURL(new Blob([contents], { type: "text/markdown;charset=utf-8" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

export const DEFAULT_EXPORT_HOST: ExportSessionHost = {
  isDesktop: isDesktopRuntime,
  pickSavePath,
  saveFile: (path, contents) => saveFile({ request: { path, contents, encoding: "utf-8" } }),
  download: downloadText,
};

/**
 * Writes the session out; resolves with the saved path, "" for a download, or
 * null when the picker was cancelled. The picker starts in `folder` (the
 * workspace) when there is one.
 */
export async function exportSession(
  session: AgentSession,
  secrets: ExportSecrets,
  t: Translate,
  host: ExportSessionHost = DEFAULT_EXPORT_HOST,
  folder: string | null = null,
): Promise<string | null> {
  const markdown = sessionToMarkdown(session, secrets, t);
  const fileName = exportFileName(displaySessionTitle(session, t));
  if (!host.isDesktop()) {
    host.download(fileName, markdown);
    return "";
  }
  const path = await host.pickSavePath(folder?.trim() ? joinPath(folder, fileName) : fileName);
  if (!path) return null;
  await host.saveFile(path, markdown);
  return path;
}

// Tabs that do not stand for a file on disk: web pages, the agent's diffs and
// plugin views, with their ids, names and the checks before opening them.
import { baseName, isAbsolutePath, joinPath, normalizePath } from "../../../shared/model/paths";
import { agentDiffTabId } from "../checkpoint-workbench";
import { baseTab, languageFieldsFor, type EditorTab } from "./tabs";

export const WEB_TAB_ID_PREFIX = "brackwen-web:";
export const WEB_FRAME_SANDBOX = "allow-forms allow-modals allow-same-origin allow-scripts";
export const WEB_FRAME_REFERRER_POLICY = "no-referrer-when-downgrade";

/**
 * The normalised URL a web tab may show, or null: only "http:" and "https:",
 * and never the page's own origin, since a frame of that origin with scripts
 * and same-origin rights could reach the application itself.
 */
export function webTabUrl(raw: string, ownOrigin: string | null): string | null {
  let url: URL;
  try {
    url = new URL(raw.trim());
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  if (ownOrigin !== null && url.origin === ownOrigin) return null;
  return url.href;
}

/** The last non-empty path segment, else the host name, else the URL. */
export function webTabName(href: string): string {
  try {
    const url = new URL(href);
    const segments = url.pathname.split("/").filter((segment) => segment.length > 0);
    const last = segments[segments.length - 1];
    if (last) {
      try {
        return decodeURIComponent(last);
      } catch {
        return last;
      }
    }
    return url.hostname || href;
  } catch {
    return href;
  }
}

function specialTab(id: string, path: string, name: string, content: string): EditorTab {
  return {
    ...baseTab(path, name),
    id,
    content,
    savedContent: content,
    chunkEnd: content.length,
    size: content.length,
  };
}

export function createWebTab(href: string): EditorTab {
  return {
    ...specialTab(`${WEB_TAB_ID_PREFIX}${href}`, href, webTabName(href), href),
    kind: "web",
    languageId: "web",
    languageName: "Web",
  };
}

/** A file the agent changed, as its message lists it. */
export type AgentModifiedFile = { path: string; name?: string; unifiedDiff?: unknown; status?: string };

/** The file path made absolute against the workspace. */
export function absoluteAgainstWorkspace(path: string, workspacePath: string | null): string {
  if (isAbsolutePath(path) || workspacePath === null) return normalizePath(path);
  return joinPath(workspacePath, path);
}

export { agentDiffTabId };

export function createAgentDiffTab(
  file: AgentModifiedFile,
  sessionId: string,
  messageId: string,
  workspacePath: string | null,
): EditorTab {
  const sourcePath = absoluteAgainstWorkspace(file.path, workspacePath);
  const sourceName = file.name || baseName(sourcePath);
  const content = typeof file.unifiedDiff === "string" ? file.unifiedDiff : "";
  return {
    ...specialTab(agentDiffTabId(sessionId, messageId, sourcePath), sourcePath, `${sourceName} diff`, content),
    ...languageFieldsFor(`${sourceName}.diff`, content),
    kind: "diff",
    sourcePath,
    sourceName,
    diffStatus: file.status ?? "",
  };
}

export function pluginEditorTabId(pluginId: string, viewId: string): string {
  return `plugin:${pluginId}:${viewId}`;
}

export function pluginEditorTabPath(pluginId: string, viewId: string): string {
  return `plugin://${pluginId}/${viewId}`;
}

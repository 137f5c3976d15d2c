// The files an answer changed: each with its change status, its added and
// removed line counts and a marker for a file outside the workspace. A file
// whose diff is at hand opens its diff tab; a blank or cut diff cannot be
// shown in the quick view.
import type { AgentModifiedFile } from "../../../platform/bridge/records";

type Translate = (key: string, params?: Record<string, string | number>) => string;

const STATUSES = ["added", "modified", "deleted", "renamed"] as const;
export type ModifiedFileStatus = (typeof STATUSES)[number];

export type ModifiedFileRow = {
  file: AgentModifiedFile;
  path: string;
  status: ModifiedFileStatus;
  oldPath: string | null;
  additions: number;
  deletions: number;
  external: boolean;
  truncated: boolean;
  /** Whether a click opens the diff: a diff that is neither blank nor cut. */
  canOpenDiff: boolean;
};

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

/** What one row shows, read defensively from a stored record. */
export function modifiedFileRow(file: AgentModifiedFile): ModifiedFileRow {
  const status = (STATUSES as readonly string[]).includes(file.status) ? (file.status as ModifiedFileStatus) : "modified";
  const diff = typeof file.unifiedDiff === "string" ? file.unifiedDiff : "";
  const truncated = file.truncated === true;
  return {
    file,
    path: file.path,
    status,
    oldPath: status === "renamed" && typeof file.oldPath === "string" && file.oldPath.trim() ? file.oldPath : null,
    additions: count(file.additions),
    deletions: count(file.deletions),
    external: file.external === true,
    truncated,
    canOpenDiff: diff.trim().length > 0 && !truncated,
  };
}

export function AgentModifiedFiles(props: {
  files: readonly AgentModifiedFile[];
  sessionId: string;
  messageId: string;
  t: Translate;
  onOpenModifiedFileDiff?: (file: AgentModifiedFile, sessionId: string, messageId: string) => void;
}) {
  const { t } = props;
  const rows = props.files.map(modifiedFileRow);
  return (
    <section className="agent-modified-files-block" aria-label={t("ai.modifiedFiles.label")}>
      <header className="agent-modified-files-summary">{t("ai.modifiedFiles.summary", { count: rows.length })}</header>
      <ul className="agent-modified-files">
        {rows.map((row) => (
          <li key={row.path} data-path={row.path} data-status={row.status} data-external={row.external ? "true" : undefined}>
            <button
              type="button"
              className="agent-modified-file-open"
              disabled={!row.canOpenDiff}
              title={row.canOpenDiff ? t("ai.modifiedFiles.openDiff", { path: row.path }) : t("ai.modifiedFiles.truncated")}
              onClick={() => {
                if (row.canOpenDiff) props.onOpenModifiedFileDiff?.(row.file, props.sessionId, props.messageId);
              }}
            >
              <span className="agent-modified-file-path">{row.path}</span>
            </button>
            <span className={`agent-modified-file-status ${row.status}`}>{t(`ai.modifiedFiles.status.${row.status}`)}</span>
            {row.oldPath && <span className="agent-modified-file-old-path">{row.oldPath}</span>}
            <span className="agent-modified-file-counts">
              <span className="agent-modified-file-additions">+{row.additions}</span>{" "}
              <span className="agent-modified-file-deletions">-{row.deletions}</span>
            </span>
            {row.external && <span className="agent-modified-file-external">{t("ai.modifiedFiles.external")}</span>}
            {row.truncated && <span className="agent-modified-file-truncated" aria-hidden="true">…</span>}
          </li>
        ))}
      </ul>
    </section>
  );
}

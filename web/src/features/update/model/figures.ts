// What the update dialog shows: the percentage, byte and speed texts, which
// states open the dialog, the Help entry's disabled rule and the copied
// details.
import type { UpdateState } from "./checker";

export function updatePercent(downloaded: number, total: number | null): number {
  if (total === null || !(total > 0)) return 0;
  return Math.min(100, Math.max(0, Math.round((downloaded / total) * 100)));
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export function formatSpeed(bytesPerSecond: number): string {
  return `${(bytesPerSecond / 1024).toFixed(1)} kB/s`;
}

const DIALOG_STATES: ReadonlySet<UpdateState["type"]> = new Set([
  "upToDate",
  "unavailable",
  "available",
  "portableAvailable",
  "downloading",
  "ready",
  "error",
]);

export function isUpdateDialogVisible(state: UpdateState): boolean {
  return DIALOG_STATES.has(state.type);
}

export function isUpdateCheckMenuDisabled(state: UpdateState, installing: boolean): boolean {
  return installing || state.type === "checking" || state.type === "downloading";
}

/** Whether the dialog offers the website download hint. */
export function showsWebsiteHint(state: UpdateState): boolean {
  return state.type === "available" || state.type === "downloading" || state.type === "error";
}

type Translate = (key: string, values?: Record<string, string | number>) => string;

/** The "label: value" lines the context menu's copy item puts on the clipboard. */
export function updateDetailsText(state: UpdateState, t: Translate): string {
  const line = (label: string, value: string): string => `${label}: ${value}`;
  const notes = (text: string): string => line(t("update.notes"), text || t("update.noNotes"));
  switch (state.type) {
    case "available":
      return [
        line(t("update.currentVersion"), state.currentVersion),
        line(t("update.latestVersion"), state.version),
        notes(state.notes),
      ].join("\n");
    case "portableAvailable":
      return [
        line(t("update.currentVersion"), state.currentVersion),
        line(t("update.latestVersion"), state.version),
        notes(state.notes),
        line(t("update.downloadPage"), state.downloadUrl),
      ].join("\n");
    case "downloading":
      return [line(t("update.latestVersion"), state.version), notes(state.notes)].join("\n");
    case "ready":
      return [line(t("update.ready"), t("update.readyMessage")), notes(state.notes)].join("\n");
    case "upToDate":
      return t("update.upToDateMessage");
    case "unavailable":
      return t("update.unavailableMessage");
    case "error":
      return state.message;
    default:
      return "";
  }
}

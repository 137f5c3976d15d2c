// The workbench frame's rules as plain functions: the stored layout, the panel
// modes and their toggles, the resize formulas, zoom, the status line's right
// side, plugin activity entries and the mouse-button dedupe.
import { isPlainObject, readStoredJson, writeStoredJson } from "../../../platform/storage";
import { clamp } from "../../../shared/model/placement";

export const APP_LAYOUT_STATE_KEY = "brackwen.appLayoutState";
export const APP_LAYOUT_STATE_VERSION = 2;

export const LEFT_PANE_DEFAULT_WIDTH = 260;
export const RIGHT_PANE_DEFAULT_WIDTH = 360;
export const TERMINAL_PANEL_DEFAULT_HEIGHT = 260;
export const LEFT_PANE_MIN_WIDTH = 180;
export const LEFT_PANE_MAX_WIDTH = 560;
export const RIGHT_PANE_MIN_WIDTH = 360;
export const RIGHT_PANE_MAX_WIDTH = 1120;
export const TERMINAL_PANEL_MIN_HEIGHT = 140;
export const TERMINAL_PANEL_MAX_HEIGHT = 620;
export const CENTER_PANE_MIN_WIDTH = 360;
export const COMPACT_CENTER_PANE_MIN_WIDTH = 300;
export const PANE_RESIZER_WIDTH = 1;
export const COMPACT_WORKBENCH_QUERY = "(max-width: 920px)";
export const EDITOR_ZOOM_DEFAULT_PERCENT = 100;
export const EDITOR_ZOOM_MIN_PERCENT = 50;
export const EDITOR_ZOOM_MAX_PERCENT = 200;
export const EDITOR_ZOOM_STEP_PERCENT = 10;
export const EDITOR_ZOOM_OSD_HIDE_DELAY_MS = 650;
export const EDITOR_ZOOM_BASE_FONT_SIZE_PX = 13;
export const MARKDOWN_RICH_ZOOM_BASE_FONT_SIZE_PX = 15;
export const NAVIGATION_MOUSE_DEDUPE_MS = 200;

export const WORKBENCH_PANEL_MODES = ["editor", "editor-terminal", "side-panels", "agent-only"] as const;
export type WorkbenchPanelMode = (typeof WORKBENCH_PANEL_MODES)[number];

export type AppLayoutState = {
  leftPaneWidth: number;
  rightPaneWidth: number;
  terminalPanelHeight: number;
  fileTreeOpen: boolean;
  workbenchPanelMode: WorkbenchPanelMode;
  agentPaneOpen: boolean;
  editorZoomPercent: number;
};

export const DEFAULT_APP_LAYOUT_STATE: Readonly<AppLayoutState> = Object.freeze({
  leftPaneWidth: LEFT_PANE_DEFAULT_WIDTH,
  rightPaneWidth: RIGHT_PANE_DEFAULT_WIDTH,
  terminalPanelHeight: TERMINAL_PANEL_DEFAULT_HEIGHT,
  fileTreeOpen: true,
  workbenchPanelMode: "side-panels",
  agentPaneOpen: true,
  editorZoomPercent: EDITOR_ZOOM_DEFAULT_PERCENT,
});

export function readWorkbenchPanelMode(value: unknown): WorkbenchPanelMode | null {
  return typeof value === "string" && (WORKBENCH_PANEL_MODES as readonly string[]).includes(value)
    ? (value as WorkbenchPanelMode)
    : null;
}

function positiveNumber(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : fallback;
}

function booleanOr(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

/** Field by field with defaults; version 1 records derive the mode from `terminalOpen`. */
export function parseAppLayoutState(value: unknown): AppLayoutState {
  const defaults = DEFAULT_APP_LAYOUT_STATE;
  if (!isPlainObject(value) || (value.version !== 1 && value.version !== 2)) return { ...defaults };
  const mode =
    value.version === 1
      ? value.terminalOpen === true
        ? "editor-terminal"
        : "editor"
      : (readWorkbenchPanelMode(value.workbenchPanelMode) ?? defaults.workbenchPanelMode);
  return {
    leftPaneWidth: positiveNumber(value.leftPaneWidth, defaults.leftPaneWidth),
    rightPaneWidth: positiveNumber(value.rightPaneWidth, defaults.rightPaneWidth),
    terminalPanelHeight: positiveNumber(value.terminalPanelHeight, defaults.terminalPanelHeight),
    fileTreeOpen: booleanOr(value.fileTreeOpen, defaults.fileTreeOpen),
    workbenchPanelMode: mode,
    agentPaneOpen: booleanOr(value.agentPaneOpen, defaults.agentPaneOpen),
    editorZoomPercent: positiveNumber(value.editorZoomPercent, defaults.editorZoomPercent),
  };
}

/** The stored layout with widths, height and zoom brought inside their limits. */
export function readInitialAppLayoutState(): AppLayoutState {
  const state = parseAppLayoutState(readStoredJson(APP_LAYOUT_STATE_KEY));
  return {
    ...state,
    leftPaneWidth: clamp(state.leftPaneWidth, LEFT_PANE_MIN_WIDTH, LEFT_PANE_MAX_WIDTH),
    rightPaneWidth: clamp(state.rightPaneWidth, RIGHT_PANE_MIN_WIDTH, RIGHT_PANE_MAX_WIDTH),
    terminalPanelHeight: clamp(state.terminalPanelHeight, TERMINAL_PANEL_MIN_HEIGHT, TERMINAL_PANEL_MAX_HEIGHT),
    editorZoomPercent: clamp(state.editorZoomPercent, EDITOR_ZOOM_MIN_PERCENT, EDITOR_ZOOM_MAX_PERCENT),
  };
}

export function saveAppLayoutState(state: AppLayoutState, now: number = Date.now()): void {
  writeStoredJson(APP_LAYOUT_STATE_KEY, { version: APP_LAYOUT_STATE_VERSION, ...state, updatedAt: now });
}

export function sameAppLayoutState(a: AppLayoutState, b: AppLayoutState): boolean {
  return (Object.keys(DEFAULT_APP_LAYOUT_STATE) as (keyof AppLayoutState)[]).every((key) => a[key] === b[key]);
}

export function workbenchPanelModeHasTerminal(mode: WorkbenchPanelMode): boolean {
  return mode === "editor-terminal";
}

export function workbenchPanelModeHidesEditor(mode: WorkbenchPanelMode): boolean {
  return mode === "side-panels" || mode === "agent-only";
}

export function workbenchPanelModeForFileOpen(mode: WorkbenchPanelMode): WorkbenchPanelMode {
  return workbenchPanelModeHidesEditor(mode) ? "editor" : mode;
}

// ---- Toggles ---------------------------------------------------------------

export type PanelToggleState = { mode: WorkbenchPanelMode; fileTreeOpen: boolean };

export function nextWorkbenchFileTreeToggleState(state: PanelToggleState): PanelToggleState {
  if (state.mode === "side-panels") return { mode: "agent-only", fileTreeOpen: false };
  if (state.mode === "agent-only") return { mode: "side-panels", fileTreeOpen: true };
  return { mode: state.mode, fileTreeOpen: !state.fileTreeOpen };
}

export function nextWorkbenchPanelMode(mode: WorkbenchPanelMode): WorkbenchPanelMode {
  if (mode === "editor") return "editor-terminal";
  if (mode === "editor-terminal") return "side-panels";
  return "editor";
}

export function terminalToggleTooltipKey(mode: WorkbenchPanelMode): string {
  if (mode === "editor") return "layout.terminalEditorPanel.openTerminal";
  if (mode === "editor-terminal") return "layout.terminalEditorPanel.hideEditor";
  return "layout.terminalEditorPanel.restoreEditor";
}

// ---- Resizing ----------------------------------------------------------------

export type ResizeContext = {
  /** Width of the workbench. */
  workbenchWidth: number;
  compact: boolean;
  mode: WorkbenchPanelMode;
  leftPaneWidth: number;
  rightPaneWidth: number;
};

export function centerMinimumWidth(context: Pick<ResizeContext, "compact" | "mode">): number {
  if (workbenchPanelModeHidesEditor(context.mode)) return 0;
  return context.compact ? COMPACT_CENTER_PANE_MIN_WIDTH : CENTER_PANE_MIN_WIDTH;
}

export function resizerTotalWidth(context: Pick<ResizeContext, "compact" | "mode">): number {
  return workbenchPanelModeHidesEditor(context.mode) || context.compact ? PANE_RESIZER_WIDTH : 2 * PANE_RESIZER_WIDTH;
}

export function leftPaneMaximumWidth(context: ResizeContext): number {
  const hidden = workbenchPanelModeHidesEditor(context.mode);
  const right = hidden ? RIGHT_PANE_MIN_WIDTH : context.compact ? 0 : context.rightPaneWidth;
  const room = context.workbenchWidth - right - centerMinimumWidth(context) - resizerTotalWidth(context);
  return Math.min(LEFT_PANE_MAX_WIDTH, Math.max(LEFT_PANE_MIN_WIDTH, room));
}

export function resizeLeftPane(context: ResizeContext, startWidth: number, dx: number): number {
  return clamp(startWidth + dx, LEFT_PANE_MIN_WIDTH, leftPaneMaximumWidth(context));
}

export function rightPaneMaximumWidth(context: ResizeContext): number {
  const room =
    context.workbenchWidth - context.leftPaneWidth - centerMinimumWidth(context) - resizerTotalWidth(context);
  return Math.min(RIGHT_PANE_MAX_WIDTH, Math.max(RIGHT_PANE_MIN_WIDTH, room));
}

export function resizeRightPane(context: ResizeContext, startWidth: number, dx: number): number {
  return clamp(startWidth - dx, RIGHT_PANE_MIN_WIDTH, rightPaneMaximumWidth(context));
}

export function resizeTerminalPanel(centerHeight: number, startHeight: number, startY: number, y: number): number {
  const maximum = Math.min(TERMINAL_PANEL_MAX_HEIGHT, Math.max(TERMINAL_PANEL_MIN_HEIGHT, centerHeight - 180));
  return clamp(startHeight + startY - y, TERMINAL_PANEL_MIN_HEIGHT, maximum);
}

export function editorFontSizes(zoomPercent: number): { editor: string; markdownRich: string } {
  const factor = zoomPercent / 100;
  return {
    editor: `${(EDITOR_ZOOM_BASE_FONT_SIZE_PX * factor).toFixed(2)}px`,
    markdownRich: `${(MARKDOWN_RICH_ZOOM_BASE_FONT_SIZE_PX * factor).toFixed(2)}px`,
  };
}

/** Wheel up zooms in by one step, anything else out, within 50..200. */
export function nextEditorZoom(current: number, deltaY: number): number {
  const step = deltaY < 0 ? EDITOR_ZOOM_STEP_PERCENT : -EDITOR_ZOOM_STEP_PERCENT;
  return clamp(current + step, EDITOR_ZOOM_MIN_PERCENT, EDITOR_ZOOM_MAX_PERCENT);
}

// ---- Status line ---------------------------------------------------------------

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${Math.trunc(bytes)} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export type StatusMetaTab =
  | { kind: "diff"; path: string; sourcePath?: string | null }
  | { kind: "web"; url: string }
  | { kind: "plugin-view"; pluginName: string }
  | { kind: "pdf"; size: number }
  | { kind: "image"; mimeType?: string | null; size: number }
  | { kind: "text"; language: string; encoding: string; size: number; largeFile?: { start: number; end: number } | null };

export type StatusMetaText = { key: string; params?: Record<string, unknown> } | { text: string };

/** The right side of the status line for the active tab. */
export function statusMeta(tab: StatusMetaTab | null | undefined): StatusMetaText {
  if (!tab) return { key: "status.noFile" };
  switch (tab.kind) {
    case "diff":
      return { text: `${tab.sourcePath || tab.path} · diff` };
    case "web":
      return { key: "status.webMeta", params: { url: tab.url } };
    case "plugin-view":
      return { key: "plugins.editorViewMeta", params: { name: tab.pluginName } };
    case "pdf":
      return { text: `PDF | ${formatFileSize(tab.size)}` };
    case "image": {
      const subtype = tab.mimeType?.split("/")[1];
      return { key: "status.imageMeta", params: { type: subtype ? subtype.toUpperCase() : "IMAGE", size: formatFileSize(tab.size) } };
    }
    case "text":
      if (tab.largeFile) {
        return {
          key: "status.largeFileMeta",
          params: {
            language: tab.language,
            start: formatFileSize(tab.largeFile.start),
            end: formatFileSize(tab.largeFile.end),
            size: formatFileSize(tab.size),
          },
        };
      }
      return {
        key: "status.fileMeta",
        params: { language: tab.language, encoding: tab.encoding, size: formatFileSize(tab.size) },
      };
  }
}

// ---- Navigation keys and mouse buttons -----------------------------------------------

export type NavigationDirection = "back" | "forward";

export function navigationKeyDirection(event: {
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  defaultPrevented: boolean;
}): NavigationDirection | null {
  if (!event.altKey || event.ctrlKey || event.metaKey || event.shiftKey || event.defaultPrevented) return null;
  if (event.key === "ArrowLeft") return "back";
  if (event.key === "ArrowRight") return "forward";
  return null;
}

/**
 * One press of the back or forward mouse button delivers both `mousedown` and
 * `auxclick`; the second event of the same button within 200 ms is dropped.
 */
export function createMouseNavigationDeduper(windowMs: number = NAVIGATION_MOUSE_DEDUPE_MS) {
  let last: { button: number; at: number } | null = null;
  return (button: number, at: number): NavigationDirection | null => {
    const direction = button === 3 ? "back" : button === 4 ? "forward" : null;
    if (direction === null) return null;
    if (last !== null && last.button === button && at - last.at < windowMs) return null;
    last = { button, at };
    return direction;
  };
}

// ---- Side views and plugin activity entries --------------------------------------------

export type PluginActivityContainer = { id: string; title: string; order?: number; icon?: string };

export type PluginForActivity = {
  id: string;
  enabled: boolean;
  manifest?: {
    contributes?: { activityBar?: PluginActivityContainer[] } | null;
  } | null;
  validationError?: string | null;
  activityBarIcons?: Record<string, string> | null;
};

export type PluginActivityEntry = {
  viewId: string;
  pluginId: string;
  container: PluginActivityContainer;
  iconDataUrl: string | undefined;
};

export function pluginActivityViewId(pluginId: string, containerId: string): string {
  return `plugin:${pluginId}:${containerId}`;
}

export function buildPluginActivityEntries(plugins: readonly PluginForActivity[], locale?: string): PluginActivityEntry[] {
  const entries: PluginActivityEntry[] = [];
  for (const plugin of plugins) {
    if (!plugin.enabled || !plugin.manifest || plugin.validationError) continue;
    for (const container of plugin.manifest.contributes?.activityBar ?? []) {
      entries.push({
        viewId: pluginActivityViewId(plugin.id, container.id),
        pluginId: plugin.id,
        container,
        iconDataUrl: plugin.activityBarIcons?.[container.id],
      });
    }
  }
  const compare = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
  return entries.sort(
    (a, b) =>
      (a.container.order ?? 0) - (b.container.order ?? 0) ||
      a.container.title.localeCompare(b.container.title, locale) ||
      compare(a.viewId, b.viewId),
  );
}

export type SideViewId = "explorer" | "plugins" | `plugin:${string}`;

/** A plugin view whose container no longer resolves falls back to Explorer. */
export function resolveActiveSideView(view: SideViewId, entries: readonly PluginActivityEntry[]): SideViewId {
  if (view === "explorer" || view === "plugins") return view;
  return entries.some((entry) => entry.viewId === view) ? view : "explorer";
}

/** Ctrl/Cmd+G without Alt or Shift that nothing has handled: the web view's find-next. */
export function isBrowserFindNextShortcut(event: {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  defaultPrevented: boolean;
}): boolean {
  return (
    (event.ctrlKey || event.metaKey) &&
    !event.altKey &&
    !event.shiftKey &&
    !event.defaultPrevented &&
    event.key.toLowerCase() === "g"
  );
}

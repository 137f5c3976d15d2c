import { afterEach, describe, expect, it } from "vitest";
import {
  APP_LAYOUT_STATE_KEY,
  buildPluginActivityEntries,
  createMouseNavigationDeduper,
  DEFAULT_APP_LAYOUT_STATE,
  editorFontSizes,
  formatFileSize,
  isBrowserFindNextShortcut,
  leftPaneMaximumWidth,
  navigationKeyDirection,
  nextEditorZoom,
  nextWorkbenchFileTreeToggleState,
  nextWorkbenchPanelMode,
  parseAppLayoutState,
  readInitialAppLayoutState,
  resizeLeftPane,
  resizeRightPane,
  resizeTerminalPanel,
  resolveActiveSideView,
  saveAppLayoutState,
  statusMeta,
  workbenchPanelModeForFileOpen,
  workbenchPanelModeHasTerminal,
  workbenchPanelModeHidesEditor,
} from "./layout-model";
import { placeContextMenu } from "../../../shared/model/placement";

afterEach(() => localStorage.clear());

describe("stored layout", () => {
  it.each([
    ["version 1 with terminalOpen true", { version: 1, terminalOpen: true }, { workbenchPanelMode: "editor-terminal" }],
    ["version 1 with terminalOpen false", { version: 1, terminalOpen: false }, { workbenchPanelMode: "editor" }],
    ["version 1 without terminalOpen", { version: 1, workbenchPanelMode: "agent-only" }, { workbenchPanelMode: "editor" }],
    ["version 3", { version: 3, leftPaneWidth: 300, workbenchPanelMode: "editor" }, {}],
    ["no version", { leftPaneWidth: 300 }, {}],
    ["an unknown mode", { version: 2, workbenchPanelMode: "split" }, {}],
    ["a zero width", { version: 2, leftPaneWidth: 0 }, {}],
    ["a negative width", { version: 2, leftPaneWidth: -5 }, {}],
    ["a text width", { version: 2, leftPaneWidth: "300" }, {}],
    ["a text boolean", { version: 2, fileTreeOpen: "false", agentPaneOpen: false }, { agentPaneOpen: false }],
    ["valid fields", { version: 2, rightPaneWidth: 500, workbenchPanelMode: "editor" }, { rightPaneWidth: 500, workbenchPanelMode: "editor" }],
  ])("%s", (_name, stored, changed) => {
    expect(parseAppLayoutState(stored)).toEqual({ ...DEFAULT_APP_LAYOUT_STATE, ...changed });
  });

  it.each([
    [{ leftPaneWidth: 900 }, { leftPaneWidth: 560 }],
    [{ leftPaneWidth: 100 }, { leftPaneWidth: 180 }],
    [{ leftPaneWidth: 0 }, { leftPaneWidth: 260 }],
    [{ rightPaneWidth: 2000 }, { rightPaneWidth: 1120 }],
    [{ terminalPanelHeight: 50 }, { terminalPanelHeight: 140 }],
    [{ editorZoomPercent: 400 }, { editorZoomPercent: 200 }],
    [{ editorZoomPercent: 10 }, { editorZoomPercent: 50 }],
  ])("clamps %j at start", (stored, expected) => {
    localStorage.setItem(APP_LAYOUT_STATE_KEY, JSON.stringify({ version: 2, ...stored }));
    expect(readInitialAppLayoutState()).toMatchObject(expected);
  });

  it("reads unparsable text as the defaults and saves version 2 with a time", () => {
    localStorage.setItem(APP_LAYOUT_STATE_KEY, "{");
    expect(readInitialAppLayoutState()).toEqual(DEFAULT_APP_LAYOUT_STATE);
    saveAppLayoutState({ ...DEFAULT_APP_LAYOUT_STATE, leftPaneWidth: 300 }, 77);
    expect(JSON.parse(localStorage.getItem(APP_LAYOUT_STATE_KEY)!)).toEqual({
      version: 2,
      ...DEFAULT_APP_LAYOUT_STATE,
      leftPaneWidth: 300,
      updatedAt: 77,
    });
  });
});

describe("panel modes", () => {
  it.each([
    ["editor", false, false, "editor", "editor-terminal"],
    ["editor-terminal", true, false, "editor-terminal", "side-panels"],
    ["side-panels", false, true, "editor", "editor"],
    ["agent-only", false, true, "editor", "editor"],
  ] as const)("%s", (mode, terminal, hides, forFileOpen, next) => {
    expect(workbenchPanelModeHasTerminal(mode)).toBe(terminal);
    expect(workbenchPanelModeHidesEditor(mode)).toBe(hides);
    expect(workbenchPanelModeForFileOpen(mode)).toBe(forFileOpen);
    expect(nextWorkbenchPanelMode(mode)).toBe(next);
  });

  it.each([
    [{ mode: "side-panels", fileTreeOpen: true }, { mode: "agent-only", fileTreeOpen: false }],
    [{ mode: "agent-only", fileTreeOpen: false }, { mode: "side-panels", fileTreeOpen: true }],
    [{ mode: "editor", fileTreeOpen: true }, { mode: "editor", fileTreeOpen: false }],
    [{ mode: "editor-terminal", fileTreeOpen: false }, { mode: "editor-terminal", fileTreeOpen: true }],
  ] as const)("file-tree toggle %j", (state, next) => {
    expect(nextWorkbenchFileTreeToggleState(state)).toEqual(next);
  });
});

describe("resize formulas", () => {
  const base = { workbenchWidth: 1400, compact: false, mode: "editor" as const, leftPaneWidth: 260, rightPaneWidth: 360 };

  it.each([
    ["editor: the centre keeps 360 and two resizers", base, 560],
    ["a wide agent pane leaves less", { ...base, rightPaneWidth: 700 }, 338],
    ["side-panels leaves 360 for the agent pane", { ...base, mode: "side-panels" as const, rightPaneWidth: 900 }, 560],
    ["side-panels in a narrow window", { ...base, workbenchWidth: 900, mode: "side-panels" as const }, 539],
    ["compact ignores the right width", { ...base, workbenchWidth: 900, compact: true, rightPaneWidth: 700 }, 560],
    ["never below the minimum", { ...base, workbenchWidth: 500 }, 180],
  ])("left maximum: %s", (_name, context, maximum) => {
    expect(leftPaneMaximumWidth(context)).toBe(maximum);
  });

  it("clamps drags of each resizer", () => {
    expect(resizeLeftPane(base, 260, 1000)).toBe(560);
    expect(resizeLeftPane(base, 260, -1000)).toBe(180);
    expect(resizeLeftPane(base, 260, 40)).toBe(300);
    // The right pane grows when dragged left.
    expect(resizeRightPane(base, 360, -100)).toBe(460);
    expect(resizeRightPane(base, 360, 100)).toBe(360);
    expect(resizeRightPane({ ...base, workbenchWidth: 3000 }, 360, -5000)).toBe(1120);
    expect(resizeRightPane(base, 360, -5000)).toBe(1400 - 260 - 360 - 2);
    // The bottom panel grows when dragged up and leaves 180 px above it.
    expect(resizeTerminalPanel(800, 260, 500, 400)).toBe(360);
    expect(resizeTerminalPanel(800, 260, 500, 0)).toBe(620);
    expect(resizeTerminalPanel(500, 260, 500, 0)).toBe(320);
    expect(resizeTerminalPanel(800, 260, 500, 900)).toBe(140);
  });
});

describe("zoom", () => {
  it("steps by 10 and stops at 200 and 50", () => {
    expect(nextEditorZoom(100, -1)).toBe(110);
    expect(nextEditorZoom(100, 1)).toBe(90);
    expect(nextEditorZoom(100, 0)).toBe(90);
    expect(nextEditorZoom(200, -1)).toBe(200);
    expect(nextEditorZoom(50, 3)).toBe(50);
    expect(editorFontSizes(110)).toEqual({ editor: "14.30px", markdownRich: "16.50px" });
  });
});

describe("statusMeta", () => {
  it.each([
    [null, { key: "status.noFile" }],
    [{ kind: "diff", path: "/w/a.c", sourcePath: "/w/b.c" }, { text: "/w/b.c · diff" }],
    [{ kind: "diff", path: "/w/a.c" }, { text: "/w/a.c · diff" }],
    [{ kind: "web", url: "https://x.example/" }, { key: "status.webMeta", params: { url: "https://x.example/" } }],
    [{ kind: "plugin-view", pluginName: "Demo" }, { key: "plugins.editorViewMeta", params: { name: "Demo" } }],
    [{ kind: "pdf", size: 2048 }, { text: "PDF | 2.0 KB" }],
    [{ kind: "image", mimeType: "image/png", size: 10 }, { key: "status.imageMeta", params: { type: "PNG", size: "10 B" } }],
    [{ kind: "image", size: 10 }, { key: "status.imageMeta", params: { type: "IMAGE", size: "10 B" } }],
    [
      { kind: "text", language: "C", encoding: "utf-8", size: 3 * 1024 * 1024 },
      { key: "status.fileMeta", params: { language: "C", encoding: "utf-8", size: "3.0 MB" } },
    ],
    [
      { kind: "text", language: "Log", encoding: "utf-8", size: 5 * 1024 * 1024, largeFile: { start: 0, end: 1048576 } },
      { key: "status.largeFileMeta", params: { language: "Log", start: "0 B", end: "1.0 MB", size: "5.0 MB" } },
    ],
  ] as const)("%j", (tab, expected) => {
    expect(statusMeta(tab)).toEqual(expected);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [1024 * 1024, "1.0 MB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});

describe("navigation input", () => {
  const key = { altKey: true, ctrlKey: false, metaKey: false, shiftKey: false, defaultPrevented: false };
  it.each([
    [{ ...key, key: "ArrowLeft" }, "back"],
    [{ ...key, key: "ArrowRight" }, "forward"],
    [{ ...key, key: "ArrowLeft", shiftKey: true }, null],
    [{ ...key, key: "ArrowLeft", ctrlKey: true }, null],
    [{ ...key, key: "ArrowLeft", defaultPrevented: true }, null],
    [{ ...key, key: "ArrowLeft", altKey: false }, null],
  ])("%j", (event, direction) => {
    expect(navigationKeyDirection(event)).toBe(direction);
  });

  it("drops the second event of one mouse-button press within 200 ms", () => {
    const dedupe = createMouseNavigationDeduper();
    expect(dedupe(4, 1000)).toBe("forward");
    expect(dedupe(4, 1005)).toBeNull();
    expect(dedupe(3, 1010)).toBe("back");
    expect(dedupe(4, 1300)).toBe("forward");
    expect(dedupe(0, 1400)).toBeNull();
  });

  it.each([
    [{ key: "g", ctrlKey: true }, true],
    [{ key: "G", metaKey: true }, true],
    [{ key: "g", ctrlKey: true, shiftKey: true }, false],
    [{ key: "g", ctrlKey: true, altKey: true }, false],
    [{ key: "g" }, false],
    [{ key: "g", ctrlKey: true, defaultPrevented: true }, false],
  ])("find-next shortcut %j", (event, blocked) => {
    expect(
      isBrowserFindNextShortcut({ ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, defaultPrevented: false, ...event }),
    ).toBe(blocked);
  });
});

describe("plugin activity entries", () => {
  const plugin = (id: string, containers: { id: string; title: string; order?: number }[], extra = {}) => ({
    id,
    enabled: true,
    manifest: { contributes: { activityBar: containers } },
    activityBarIcons: { [containers[0]?.id ?? ""]: `data:${id}` },
    ...extra,
  });

  it("orders by container order, then title, then view id, and skips unusable plugins", () => {
    const entries = buildPluginActivityEntries(
      [
        plugin("b", [{ id: "main", title: "Beta" }]),
        plugin("a", [{ id: "main", title: "Beta" }, { id: "first", title: "Zed", order: -1 }]),
        plugin("c", [{ id: "x", title: "Alpha" }]),
        plugin("off", [{ id: "x", title: "Off" }], { enabled: false }),
        plugin("bad", [{ id: "x", title: "Bad" }], { validationError: "broken" }),
        { id: "nomanifest", enabled: true, manifest: null },
      ],
      "en",
    );
    expect(entries.map((entry) => entry.viewId)).toEqual(["plugin:a:first", "plugin:c:x", "plugin:a:main", "plugin:b:main"]);
    expect(entries[3].iconDataUrl).toBe("data:b");
    expect(resolveActiveSideView("plugin:a:main", entries)).toBe("plugin:a:main");
    expect(resolveActiveSideView("plugin:off:x", entries)).toBe("explorer");
    expect(resolveActiveSideView("plugins", entries)).toBe("plugins");
  });
});

describe("context menu placement", () => {
  it("keeps a 6 px margin inside the viewport", () => {
    const viewport = { width: 800, height: 600 };
    const menu = { width: 200, height: 150 };
    expect(placeContextMenu({ x: 100, y: 100 }, menu, viewport)).toEqual({ left: 100, top: 100 });
    expect(placeContextMenu({ x: 790, y: 590 }, menu, viewport)).toEqual({ left: 594, top: 444 });
    expect(placeContextMenu({ x: 0, y: 2 }, menu, viewport)).toEqual({ left: 6, top: 6 });
  });
});

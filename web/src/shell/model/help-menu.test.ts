import { describe, expect, it, vi } from "vitest";
import { MENU_ENTRIES, type MenuActions } from "./menus";

const actions = (extra: Partial<MenuActions>): MenuActions => ({
  runEditCommand: () => {},
  openUserGuide: () => {},
  newFile: () => {},
  newFolder: () => {},
  newMindMap: () => {},
  openFolder: () => {},
  openRecentWorkspace: () => {},
  closeWorkspace: () => {},
  openFile: () => {},
  saveActiveTab: () => {},
  closeActiveTab: () => {},
  hasWorkspace: false,
  recentWorkspaces: [],
  hasActiveTab: false,
  canSaveActiveTab: false,
  ...extra,
});

describe("Help menu rows", () => {
  const help = MENU_ENTRIES.help;
  const row = (key: string) => help.find((entry) => entry.key === key)!;

  it("puts dividers around Check for updates and ends with About", () => {
    expect(help.map((entry) => [entry.key, entry.dividerBefore ?? false])).toEqual([
      ["menu.help.userGuide", false],
      ["menu.help.feedback", false],
      ["menu.help.checkUpdates", true],
      ["menu.help.about", true],
    ]);
  });

  it.each([
    [false, true],
    [true, false],
  ])("Check for updates with the disabled mark %s is enabled: %s", (disabled, enabled) => {
    const check = vi.fn();
    const a = actions({ checkForUpdates: check, updateCheckMenuDisabled: disabled });
    expect(row("menu.help.checkUpdates").enabled!(a)).toBe(enabled);
    row("menu.help.checkUpdates").run(a);
    expect(check).toHaveBeenCalledTimes(1);
  });

  it("runs About", () => {
    const open = vi.fn();
    row("menu.help.about").run(actions({ openAbout: open }));
    expect(open).toHaveBeenCalledTimes(1);
    expect(row("menu.help.about").enabled!(actions({}))).toBe(false);
  });
});

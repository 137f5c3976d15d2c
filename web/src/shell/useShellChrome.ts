// The chrome's open state: the menu bar, the user menu, the settings panel
// and the context menu, with the rule that closes them.
import { useCallback, useEffect, useState } from "react";
import type { ContextMenuRequest } from "../shared/ContextMenu";
import { installDismissListeners, insideSelector } from "../shared/model/dismiss";

export function useShellChrome() {
  const [openMenu, setOpenMenuState] = useState<string | null>(null);
  const [userMenuOpen, setUserMenuOpen] = useState(false);
  const [settingsPanel, setSettingsPanel] = useState<{ open: boolean; section: string }>({ open: false, section: "ide" });
  const [contextMenu, setContextMenu] = useState<ContextMenuRequest | null>(null);

  const closeMenus = useCallback(() => {
    setOpenMenuState(null);
    setUserMenuOpen(false);
  }, []);
  const closeSettings = useCallback(() => setSettingsPanel((panel) => ({ ...panel, open: false })), []);
  const openSettings = useCallback((section: string) => {
    setUserMenuOpen(false);
    setSettingsPanel({ open: true, section });
  }, []);
  const toggleSettings = useCallback(() => {
    setUserMenuOpen(false);
    setSettingsPanel((panel) => ({ open: !panel.open, section: "ide" }));
  }, []);

  // Opening a menu closes the settings panel, the user menu and the other menus.
  const setOpenMenu = useCallback(
    (menu: string | null) => {
      setOpenMenuState(menu);
      if (menu !== null) {
        setUserMenuOpen(false);
        closeSettings();
      }
    },
    [closeSettings],
  );

  // A press outside the menu bar and the user menu closes both; Escape closes
  // them and the settings panel, unless a modal dialog is open, which takes
  // its own Escape.
  const chromeOpen = openMenu !== null || userMenuOpen || settingsPanel.open;
  useEffect(() => {
    if (!chromeOpen) return;
    return installDismissListeners(window, {
      inside: insideSelector(".topbar-menu, .topbar-user-menu-root"),
      onOutsidePress: closeMenus,
      onEscape: () => {
        if (document.querySelector(".modal-backdrop, .context-menu")) return;
        closeMenus();
        closeSettings();
      },
    });
  }, [chromeOpen, closeMenus, closeSettings]);

  return {
    openMenu,
    setOpenMenu,
    closeMenus,
    userMenuOpen,
    toggleUserMenu: useCallback(() => {
      setOpenMenuState(null);
      setUserMenuOpen((open) => !open);
    }, []),
    setUserMenuOpen,
    settingsPanel,
    openSettings,
    selectSettingsSection: useCallback((section: string) => setSettingsPanel({ open: true, section }), []),
    toggleSettings,
    closeSettings,
    contextMenu,
    openContextMenu: setContextMenu,
    closeContextMenu: useCallback(() => setContextMenu(null), []),
  };
}

export type ShellChrome = ReturnType<typeof useShellChrome>;

import { useCallback, useEffect, useState } from "react";
import {
  applyTheme,
  readInitialAutoAiContext,
  readInitialKeymapPreset,
  readInitialTheme,
  saveAutoAiContext,
  saveKeymapPreset,
  type Theme,
} from "../../preferences";

/** The shell's theme, keymap preset and automatic-context switch. */
export function useAppShellSettingsConfig() {
  const [theme, setTheme] = useState<Theme>(readInitialTheme);
  const [keymapPreset, setKeymapPresetState] = useState<string>(readInitialKeymapPreset);
  const [autoAiContext, setAutoAiContextState] = useState<boolean>(readInitialAutoAiContext);

  useEffect(() => applyTheme(theme), [theme]);

  const setKeymapPreset = useCallback((preset: string) => {
    setKeymapPresetState(preset);
    saveKeymapPreset(preset);
  }, []);

  // Sending the editor context automatically stays off whatever is asked.
  const setAutoAiContext = useCallback((_requested: boolean) => {
    setAutoAiContextState(false);
    saveAutoAiContext();
  }, []);

  return { theme, setTheme, keymapPreset, setKeymapPreset, autoAiContext, setAutoAiContext };
}

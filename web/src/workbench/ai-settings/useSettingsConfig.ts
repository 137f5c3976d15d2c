import { useCallback, useEffect, useRef, useState } from "react";
import { errorI18nMessage, i18nMessage, type StatusMessage } from "../../shared/i18n/model/translate";
import {
  applyTheme,
  readInitialAutoAiContext,
  readInitialKeymapPreset,
  readInitialTheme,
  saveAutoAiContext,
  saveKeymapPreset,
  type Theme,
} from "../../shared/preferences/model";
import {
  loadAiGlobalRulesFile,
  loadAiModelsConfig,
  saveAiGlobalRulesFile,
  saveAiModelsConfig,
} from "./config-files";
import {
  type AiSettings,
  fileWebSearchBrokerBaseUrl,
  modelsConfigContentsFromSettings,
  parseAiModelsConfigContents,
  readInitialAiSettings,
  withWebSearchBrokerBaseUrl,
} from "./model/model";

export type SettingsFileState = { path: string; contents: string; loading: boolean };

/**
 * The workbench's settings: theme, keymap preset, the automatic-context switch,
 * the AI settings read from `providers.json` and the global rules text.
 */
export function useSettingsConfig(setStatus: (message: StatusMessage) => void) {
  const [theme, setTheme] = useState<Theme>(readInitialTheme);
  const [keymapPreset, setKeymapPresetState] = useState<string>(readInitialKeymapPreset);
  const [autoAiContext, setAutoAiContextState] = useState<boolean>(readInitialAutoAiContext);
  const [aiSettings, setAiSettings] = useState<AiSettings>(readInitialAiSettings);
  const [modelsConfig, setModelsConfig] = useState<SettingsFileState & { rulesPath: string }>({
    path: "",
    rulesPath: "",
    contents: "",
    loading: true,
  });
  const [globalRules, setGlobalRules] = useState<SettingsFileState>({ path: "", contents: "", loading: true });
  // The last file text the backend confirmed: the base of the next save.
  const modelsText = useRef("");
  const currentSettings = useRef(aiSettings);
  const paths = useRef({ models: "", rules: "" });
  // The broker address derived from the remote-agent service; empty keeps the file's own.
  const derivedBrokerUrl = useRef("");

  useEffect(() => applyTheme(theme), [theme]);
  useEffect(() => {
    currentSettings.current = aiSettings;
  }, [aiSettings]);

  useEffect(() => {
    let live = true;
    loadAiModelsConfig().then(
      (snapshot) => {
        if (!live) return;
        modelsText.current = snapshot.contents;
        paths.current.models = snapshot.path;
        setAiSettings(snapshot.settings);
        setModelsConfig({ path: snapshot.path, rulesPath: snapshot.rulesPath, contents: snapshot.contents, loading: false });
      },
      (error: unknown) => {
        if (!live) return;
        setModelsConfig((previous) => ({ ...previous, loading: false }));
        setStatus(errorI18nMessage(error));
      },
    );
    loadAiGlobalRulesFile().then(
      (file) => {
        if (!live) return;
        paths.current.rules = file.path;
        setGlobalRules({ path: file.path, contents: file.contents, loading: false });
      },
      (error: unknown) => {
        if (!live) return;
        setGlobalRules((previous) => ({ ...previous, loading: false }));
        setStatus(errorI18nMessage(error));
      },
    );
    return () => {
      live = false;
    };
  }, [setStatus]);

  const setKeymapPreset = useCallback((preset: string) => {
    setKeymapPresetState(preset);
    saveKeymapPreset(preset);
  }, []);

  // Sending the editor context automatically stays off whatever is asked.
  const setAutoAiContext = useCallback((_requested: boolean) => {
    setAutoAiContextState(false);
    saveAutoAiContext();
  }, []);

  /** Writes the settings; a failure rejects and keeps the last file text as the base of the next save. */
  const saveModelsConfig = useCallback(
    async (settings: AiSettings): Promise<AiSettings> => {
      // The broker address is the one derived from the remote-agent service,
      // else the one the file holds.
      const withBroker = withWebSearchBrokerBaseUrl(settings, derivedBrokerUrl.current || fileWebSearchBrokerBaseUrl(modelsText.current));
      const snapshot = await saveAiModelsConfig(modelsConfigContentsFromSettings(withBroker, modelsText.current));
      modelsText.current = snapshot.contents;
      paths.current.models = snapshot.path;
      setAiSettings(snapshot.settings);
      setModelsConfig({ path: snapshot.path, rulesPath: snapshot.rulesPath, contents: snapshot.contents, loading: false });
      setStatus(i18nMessage("status.modelsConfigSaved"));
      return snapshot.settings;
    },
    [setStatus],
  );

  /** Takes the broker address the remote-agent service derives, for the next save; empty keeps the file's own. */
  const setDerivedBrokerUrl = useCallback((url: string) => {
    derivedBrokerUrl.current = url;
  }, []);

  /** Takes new settings at once (the agent panel's model choice) and saves them. */
  const updateAiSettings = useCallback(
    (settings: AiSettings) => {
      setAiSettings(settings);
      saveModelsConfig(settings).catch((error: unknown) => setStatus(errorI18nMessage(error)));
    },
    [saveModelsConfig, setStatus],
  );

  const saveGlobalRules = useCallback(
    async (contents: string): Promise<string> => {
      const file = await saveAiGlobalRulesFile(contents);
      paths.current.rules = file.path;
      setGlobalRules({ path: file.path, contents: file.contents, loading: false });
      setStatus(i18nMessage("status.globalRulesSaved"));
      return file.contents;
    },
    [setStatus],
  );

  /**
   * An editor tab saved a file: when it is `providers.json` or
   * `global_rules.md` (paths compared exactly), the saved text becomes the
   * settings or the rules. True when the path was one of them.
   */
  const handleEditorFileSaved = useCallback(
    (path: string, text: string): boolean => {
      if (path !== "" && path === paths.current.models) {
        try {
          const settings = parseAiModelsConfigContents(text, currentSettings.current.apiKey);
          modelsText.current = text;
          setAiSettings(settings);
          setModelsConfig((previous) => ({ ...previous, contents: text }));
          setStatus(i18nMessage("status.modelsConfigSaved"));
        } catch (error) {
          setStatus(errorI18nMessage(error));
        }
        return true;
      }
      if (path !== "" && path === paths.current.rules) {
        setGlobalRules((previous) => ({ ...previous, contents: text }));
        setStatus(i18nMessage("status.globalRulesSaved"));
        return true;
      }
      return false;
    },
    [setStatus],
  );

  return {
    theme,
    setTheme,
    keymapPreset,
    setKeymapPreset,
    autoAiContext,
    setAutoAiContext,
    aiSettings,
    modelsConfig,
    globalRules,
    saveModelsConfig,
    setDerivedBrokerUrl,
    updateAiSettings,
    saveGlobalRules,
    handleEditorFileSaved,
  };
}

export type SettingsConfig = ReturnType<typeof useSettingsConfig>;

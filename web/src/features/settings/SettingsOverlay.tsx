import { EMPTY_USER_PROFILE } from "../../workbench/profile/model/profile";
import { useFrameServices } from "../../workbench/frame/services";
import { SettingsPanel, type SettingsSection } from "./SettingsPanel";

/** The settings panel over the frame while it is open, at the section the chrome chose. */
export function SettingsOverlay() {
  const { chrome, settings, profile, account } = useFrameServices();
  if (!chrome.settingsPanel.open) return null;
  return (
    <SettingsPanel
      section={chrome.settingsPanel.section as SettingsSection}
      onSectionChange={chrome.selectSettingsSection}
      onClose={chrome.closeSettings}
      theme={settings.theme}
      onThemeChange={settings.setTheme}
      savedSettings={settings.aiSettings}
      modelsConfigLoading={settings.modelsConfig.loading}
      globalRules={settings.globalRules.contents}
      globalRulesLoading={settings.globalRules.loading}
      userProfile={profile?.userProfile ?? EMPTY_USER_PROFILE}
      userName={account?.userName ?? ""}
      onSaveSettings={settings.saveModelsConfig}
      onSaveRules={settings.saveGlobalRules}
      remote={account?.remoteSettings}
      onSignOut={account?.signedIn ? account.signOut : undefined}
      remoteAccount={account?.accountForm}
    />
  );
}

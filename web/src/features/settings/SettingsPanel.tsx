import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState, type ReactNode } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { errorText, type Locale } from "../../shared/i18n/model/translate";
import { commands } from "../../platform/bridge";
import { THEMES, type Theme } from "../../shared/preferences/model";
import type { AiSettings, WebSearchBrokerSettings } from "../../workbench/ai-settings/model/model";
import { WEB_SEARCH_BROKER_FALLBACK_MODES } from "../../workbench/ai-settings/model/model";
import type { UserProfile } from "../../workbench/profile/model/profile";
import { ContextMenu } from "../../shared/ContextMenu";
import {
  initialSettingsDraftState,
  needsSaveOnClose,
  type SaveStatus,
  settingsDraftReducer,
  type SettingsDraftState,
} from "./model/draft";
import { ModelImportDialog } from "./ModelImportDialog";
import { ProviderSettingsTab } from "./ProviderSettingsTab";
import { remoteStatusLabel, type RemoteStatusInput } from "./model/remoteStatus";
import { useProviderEditor } from "./useProviderEditor";
import { SETTINGS_SECTIONS, type SettingsSection, useSettingsPanelContextMenu } from "./useSettingsPanelContextMenu";
import { useSettingsOrderDrag } from "./useSettingsOrderDrag";
import { useSettingsPanelFrame } from "./useSettingsPanelFrame";

export type { SettingsSection };

export type SettingsPanelProps = {
  section: SettingsSection;
  onSectionChange: (section: SettingsSection) => void;
  onClose: () => void;
  theme: Theme;
  onThemeChange: (theme: Theme) => void;
  savedSettings: AiSettings;
  modelsConfigLoading: boolean;
  globalRules: string;
  globalRulesLoading: boolean;
  userProfile: UserProfile;
  userName: string;
  /** The remote-agent connection; absent until the remote-agent client exists. */
  remote?: RemoteStatusInput & { registeredWorkspaces: string[] };
  onSaveSettings: (settings: AiSettings) => Promise<unknown>;
  onSaveRules: (contents: string) => Promise<unknown>;
  /** Opens `providers.json` or `global_rules.md` in an editor tab; absent while there is no editor. */
  onOpenSourceFile?: (file: "models" | "rules") => void;
  onSignOut?: () => void;
  /** The remote-agent account form, shown in the Service section. */
  remoteAccount?: ReactNode;
};

type AiTab = "providers" | "rules";

/** The floating settings window: IDE, AI and service sections over a draft of the settings. */
export function SettingsPanel(props: SettingsPanelProps) {
  const { t } = useI18n();
  const [state, dispatch] = useReducer(settingsDraftReducer, props.savedSettings, initialSettingsDraftState);
  const latest = useRef<SettingsDraftState>(state);
  useLayoutEffect(() => {
    latest.current = state;
  });
  const [aiTab, setAiTab] = useState<AiTab>("providers");
  const [seenSettings, setSeenSettings] = useState(props.savedSettings);
  if (seenSettings !== props.savedSettings) {
    // Saved, re-read or changed by the agent panel: the draft follows.
    setSeenSettings(props.savedSettings);
    dispatch({ type: "savedSettingsChanged", settings: props.savedSettings });
  }
  const editor = useProviderEditor({ latest, dispatch });
  const { orderDrag, startOrderDrag } = useSettingsOrderDrag(editor.reorder);
  const panelRef = useRef<HTMLElement | null>(null);
  const frame = useSettingsPanelFrame(panelRef);

  // Closing (by any way, the panel unmounts) saves the whole draft in the
  // background when the broker fields changed, and drops other edits.
  const saveSettings = useRef(props.onSaveSettings);
  useLayoutEffect(() => {
    saveSettings.current = props.onSaveSettings;
  });
  useEffect(() => {
    const draftState = latest;
    const save = saveSettings;
    return () => {
      const current = draftState.current;
      if (!needsSaveOnClose(current)) return;
      dispatch({ type: "closeSaveStarted" });
      save.current(current.draft).then(
        () => dispatch({ type: "saved", broker: current.draft.webSearchBroker }),
        () => dispatch({ type: "closeSaveFailed" }),
      );
    };
  }, []);

  const close = props.onClose;
  const { contextMenu, openContextMenu, closeContextMenu } = useSettingsPanelContextMenu({
    section: props.section,
    onSectionChange: props.onSectionChange,
    onClose: close,
  });

  const saving = state.saveStatus?.kind === "saving";
  const save = useCallback(async () => {
    const draft = latest.current.draft;
    dispatch({ type: "saveStatus", status: { kind: "saving" } });
    try {
      await props.onSaveSettings(draft);
      dispatch({ type: "saved", broker: draft.webSearchBroker });
      dispatch({ type: "saveStatus", status: { kind: "saved" } });
    } catch (error) {
      dispatch({ type: "saveStatus", status: { kind: "error", message: errorText(error) } });
    }
  }, [props]);

  return (
    <section
      ref={panelRef}
      className="settings-panel"
      role="dialog"
      aria-label={t("settings.aria")}
      style={frame.style}
      onContextMenu={openContextMenu}
    >
      <header className="settings-header" onPointerDown={frame.onHeaderPointerDown}>
        <nav className="settings-sections" aria-label={t("settings.sections")}>
          {SETTINGS_SECTIONS.map((id) => (
            <button
              key={id}
              type="button"
              className={`settings-section-button${props.section === id ? " active" : ""}`}
              aria-pressed={props.section === id}
              onClick={() => props.onSectionChange(id)}
            >
              {t(`settings.section.${id}`)}
            </button>
          ))}
        </nav>
        <button type="button" className="settings-close" aria-label={t("settings.close")} title={t("settings.close")} onClick={close}>
          ×
        </button>
      </header>
      <div className="settings-body">
        {props.section === "ide" && <IdeSection theme={props.theme} onThemeChange={props.onThemeChange} />}
        {props.section === "ai" && (
          <>
            <div className="settings-ai-tabs" role="tablist" aria-label={t("settings.ai.sections")}>
              {(["providers", "rules"] as const).map((tab) => (
                <button
                  key={tab}
                  type="button"
                  role="tab"
                  aria-selected={aiTab === tab}
                  className={aiTab === tab ? "active" : ""}
                  onClick={() => setAiTab(tab)}
                >
                  {t(tab === "providers" ? "settings.section.aiProviders" : "settings.section.rules")}
                </button>
              ))}
            </div>
            {aiTab === "providers" ? (
              <>
                <ProviderSettingsTab
                  state={state}
                  editor={editor}
                  loading={props.modelsConfigLoading}
                  orderDrag={orderDrag}
                  startOrderDrag={startOrderDrag}
                />
                <FileActions
                  keys="settings.modelsConfig"
                  loading={props.modelsConfigLoading}
                  saving={saving}
                  status={state.saveStatus}
                  onSave={() => void save()}
                  onOpen={props.onOpenSourceFile && (() => props.onOpenSourceFile?.("models"))}
                />
              </>
            ) : (
              <SettingsRulesPanel
                saved={props.globalRules}
                loading={props.globalRulesLoading}
                onSave={props.onSaveRules}
                onOpen={props.onOpenSourceFile && (() => props.onOpenSourceFile?.("rules"))}
              />
            )}
          </>
        )}
        {props.section === "network" && (
          <NetworkSection
            draft={state.draft}
            loading={props.modelsConfigLoading}
            onBrokerChange={(change) =>
              dispatch({ type: "edit", update: (draft) => ({ ...draft, webSearchBroker: { ...draft.webSearchBroker, ...change } }) })
            }
            userProfile={props.userProfile}
            userName={props.userName}
            remote={props.remote}
            onSignOut={props.onSignOut}
          />
        )}
        {props.section === "network" && props.remoteAccount}
      </div>
      <div
        className="settings-resize"
        role="separator"
        aria-label={t("settings.resize")}
        title={t("settings.resize")}
        onPointerDown={frame.onResizePointerDown}
      />
      <ModelImportDialog editor={editor} />
      {contextMenu && <ContextMenu request={contextMenu} onClose={closeContextMenu} />}
    </section>
  );
}

function IdeSection({ theme, onThemeChange }: { theme: Theme; onThemeChange: (theme: Theme) => void }) {
  const { t, locale, setLocale } = useI18n();
  const languages: [Locale, string][] = [
    ["zh-CN", "app.language.chinese"],
    ["en-US", "app.language.english"],
  ];
  return (
    <div className="settings-ide">
      <div className="settings-row" role="group" aria-label={t("app.language.label")}>
        <span className="settings-field-label">{t("app.language.label")}</span>
        {languages.map(([id, key]) => (
          <button key={id} type="button" aria-pressed={locale === id} className={locale === id ? "active" : ""} onClick={() => setLocale(id)}>
            {t(key)}
          </button>
        ))}
      </div>
      <div className="settings-row" role="group" aria-label={t("settings.theme.aria")}>
        <span className="settings-field-label">{t("settings.theme")}</span>
        {THEMES.map((id) => (
          <button key={id} type="button" aria-pressed={theme === id} className={theme === id ? "active" : ""} onClick={() => onThemeChange(id)}>
            {t(`settings.theme.${id}`)}
          </button>
        ))}
      </div>
    </div>
  );
}

function statusText(status: SaveStatus | null, keys: string, t: (key: string) => string, localize: (e: unknown) => string) {
  if (!status) return "";
  if (status.kind === "saving") return t(`${keys}.saving`);
  if (status.kind === "saved") return t(`${keys}.saved`);
  if (status.kind === "error") return localize(status.message);
  return status.message;
}

/** Save, "Edit source" and the status of one file; `keys` is the prefix of its texts. */
function FileActions(props: {
  keys: "settings.modelsConfig" | "settings.globalRules";
  loading: boolean;
  saving: boolean;
  status: SaveStatus | null;
  onSave: () => void;
  onOpen?: () => void;
}) {
  const { t, localizeError } = useI18n();
  return (
    <div className="settings-actions">
      <button type="button" className="primary" disabled={props.saving || props.loading} onClick={props.onSave}>
        {t(`${props.keys}.save`)}
      </button>
      {props.onOpen && (
        <button type="button" disabled={props.loading} onClick={props.onOpen}>
          {t(`${props.keys}.openSource`)}
        </button>
      )}
      {props.loading && <span className="settings-status">{t(`${props.keys}.loading`)}</span>}
      {props.status && (
        <span className={`settings-status${props.status.kind === "error" ? " error" : ""}`} role="status">
          {statusText(props.status, props.keys, t, localizeError)}
        </span>
      )}
    </div>
  );
}

function SettingsRulesPanel(props: { saved: string; loading: boolean; onSave: (text: string) => Promise<unknown>; onOpen?: () => void }) {
  const { t } = useI18n();
  const [draft, setDraft] = useState(props.saved);
  const [seen, setSeen] = useState(props.saved);
  const [status, setStatus] = useState<SaveStatus | null>(null);
  if (seen !== props.saved) {
    // The draft rules follow the saved text whenever it changes.
    setSeen(props.saved);
    setDraft(props.saved);
  }
  const saving = status?.kind === "saving";
  const save = async () => {
    setStatus({ kind: "saving" });
    try {
      await props.onSave(draft);
      setStatus({ kind: "saved" });
    } catch (error) {
      setStatus({ kind: "error", message: errorText(error) });
    }
  };
  return (
    <div className="settings-rules">
      <label className="settings-field settings-field-wide">
        <span className="settings-field-label">{t("settings.globalRules")}</span>
        <textarea
          rows={14}
          aria-label={t("settings.globalRules.aria")}
          value={draft}
          disabled={props.loading}
          onChange={(event) => {
            setDraft(event.currentTarget.value);
            setStatus(null);
          }}
        />
      </label>
      <FileActions
        keys="settings.globalRules"
        loading={props.loading}
        saving={saving}
        status={status}
        onSave={() => void save()}
        onOpen={props.onOpen}
      />
    </div>
  );
}

function NetworkSection(props: {
  draft: AiSettings;
  loading: boolean;
  onBrokerChange: (change: Partial<WebSearchBrokerSettings>) => void;
  userProfile: UserProfile;
  userName: string;
  remote?: RemoteStatusInput & { registeredWorkspaces: string[] };
  onSignOut?: () => void;
}) {
  const { t, localizeError } = useI18n();
  const [brokerStatus, setBrokerStatus] = useState<SaveStatus | null>(null);
  const broker = props.draft.webSearchBroker;
  const testing = brokerStatus?.kind === "saving";
  const change = (update: Partial<WebSearchBrokerSettings>) => {
    setBrokerStatus(null);
    props.onBrokerChange(update);
  };
  const test = async () => {
    setBrokerStatus({ kind: "saving" });
    try {
      const reply = await commands.aiTestWebSearchBroker({ config: props.draft });
      setBrokerStatus({ kind: "result", ok: reply.ok === true, message: String(reply.message ?? "") });
    } catch (error) {
      setBrokerStatus({ kind: "error", message: errorText(error) });
    }
  };
  let brokerText = "";
  if (brokerStatus?.kind === "saving") brokerText = t("settings.webSearchBroker.testing");
  else if (brokerStatus?.kind === "result")
    brokerText = t(brokerStatus.ok ? "settings.webSearchBroker.ok" : "settings.webSearchBroker.failed", {
      message: localizeError(brokerStatus.message),
    });
  else if (brokerStatus?.kind === "error") brokerText = t("settings.webSearchBroker.failed", { message: localizeError(brokerStatus.message) });
  const remoteLabel = props.remote ? remoteStatusLabel(props.remote) : null;
  const name = props.userName.trim();
  return (
    <div className="settings-network">
      {props.remote && remoteLabel && (
        <div className="settings-remote-status">
          <span className="settings-field-label">{t("settings.remote.status")}</span>
          <span className={`settings-remote-dot ${props.remote.state}`} aria-hidden="true" />
          <span>{"key" in remoteLabel ? t(remoteLabel.key) : remoteLabel.text}</span>
          <span className="settings-muted" title={props.remote.registeredWorkspaces.join("\n")}>
            {t("ai.remote.registeredWorkspaces", { count: props.remote.registeredWorkspaces.length })}
          </span>
        </div>
      )}
      <fieldset className="settings-broker">
        <legend>{t("settings.webSearchBroker")}</legend>
        <label className="settings-check">
          <input type="checkbox" checked={broker.enabled} onChange={(event) => change({ enabled: event.currentTarget.checked })} />
          {t("settings.webSearchBroker.enabled")}
        </label>
        <label className="settings-field">
          <span className="settings-field-label">{t("settings.webSearchBroker.fallbackMode")}</span>
          <select
            value={broker.fallbackMode}
            onChange={(event) => change({ fallbackMode: event.currentTarget.value as WebSearchBrokerSettings["fallbackMode"] })}
          >
            {WEB_SEARCH_BROKER_FALLBACK_MODES.map((mode) => (
              <option key={mode} value={mode}>
                {t(`settings.webSearchBroker.fallback.${mode}`)}
              </option>
            ))}
          </select>
        </label>
        <div className="settings-actions">
          <button type="button" disabled={testing || props.loading} onClick={() => void test()}>
            {t("settings.webSearchBroker.test")}
          </button>
          {brokerStatus && (
            <span
              className={`settings-status${brokerStatus.kind === "error" || (brokerStatus.kind === "result" && !brokerStatus.ok) ? " error" : ""}`}
              role="status"
            >
              {brokerText}
            </span>
          )}
        </div>
      </fieldset>
      <section className="settings-account" aria-label={t("settings.account.title")}>
        <h3>{t("settings.account.title")}</h3>
        {props.userProfile.avatarDataUrl ? (
          <img className="settings-account-avatar" src={props.userProfile.avatarDataUrl} alt="" />
        ) : (
          <span className="settings-account-avatar user-icon" aria-hidden="true" />
        )}
        <span className="settings-account-name">{name || t("topbar.userAnonymous")}</span>
        {props.onSignOut && (
          <button type="button" onClick={props.onSignOut}>
            {t("settings.account.logout")}
          </button>
        )}
      </section>
    </div>
  );
}

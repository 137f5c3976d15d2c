// The remote-agent block of the settings panel's Service section: the
// server, the sign-in and registration form, and the sign-out action.
import { useI18n } from "../../../shared/i18n/I18nProvider";
import { useRemoteAccountSettings } from "./useRemoteAccountSettings";
import type { RemoteAgent } from "./useRemoteAgent";

export function RemoteAccountForm({ remote }: { remote: RemoteAgent }) {
  const { t, locale } = useI18n();
  const form = useRemoteAccountSettings(remote, locale, t);
  const { config } = remote;
  const update = remote.updateRemoteAgentConfig;
  const register = form.mode === "register" && !form.connected;
  return (
    <form
      className="settings-remote-account"
      aria-label={t("ai.remote.title")}
      onSubmit={(event) => {
        event.preventDefault();
        if (register) form.submitRemoteRegister();
        else form.submitRemoteLogin();
      }}
    >
      <div className="settings-remote-modes" role="group">
        {(["login", "register"] as const).map((mode) => (
          <button
            key={mode}
            type="button"
            aria-pressed={form.mode === mode}
            disabled={form.connected}
            onClick={() => form.selectRemoteAccountMode(mode)}
          >
            {t(mode === "login" ? "auth.login" : "auth.register")}
          </button>
        ))}
      </div>
      <label className="settings-check">
        <input type="checkbox" checked={config.useCustomServer} onChange={(event) => update({ useCustomServer: event.currentTarget.checked })} />
        {t("settings.remote.customServer")}
      </label>
      {config.useCustomServer && (
        <label className="settings-field">
          <span className="settings-field-label">{t("settings.remote.server")}</span>
          <input name="remote-server" value={config.serverUrl} onChange={(event) => update({ serverUrl: event.currentTarget.value })} />
        </label>
      )}
      {register && (
        <>
          <label className="settings-field">
            <span className="settings-field-label">{t("auth.accountType")}</span>
            <select value={config.accountType} onChange={(event) => update({ accountType: event.currentTarget.value as "company" | "personal" })}>
              <option value="company">{t("auth.companyAccount")}</option>
              <option value="personal">{t("auth.personalAccount")}</option>
            </select>
          </label>
          {config.accountType === "company" && (
            <label className="settings-field">
              <span className="settings-field-label">{t("auth.companyName")}</span>
              <input name="remote-company" value={config.companyName} onChange={(event) => update({ companyName: event.currentTarget.value })} />
            </label>
          )}
        </>
      )}
      <label className="settings-field">
        <span className="settings-field-label">{t(register ? "auth.username" : "auth.usernameOrPhone")}</span>
        <input
          name="remote-username"
          autoComplete="username"
          placeholder={register ? t("auth.usernamePlaceholder") : undefined}
          value={config.username}
          onChange={(event) => update({ username: event.currentTarget.value })}
        />
      </label>
      {register && (
        <>
          <label className="settings-field">
            <span className="settings-field-label">{t("auth.phone")}</span>
            <input name="remote-phone" type="tel" value={config.phone} onChange={(event) => update({ phone: event.currentTarget.value })} />
          </label>
          <label className="settings-field">
            <span className="settings-field-label">{t("auth.email")}</span>
            <input name="remote-email" type="email" value={config.email} onChange={(event) => update({ email: event.currentTarget.value })} />
          </label>
          <div className="settings-field">
            <span className="settings-field-label">{t("auth.emailCode")}</span>
            <input name="remote-register-code" inputMode="numeric" value={form.registrationEmailCode} onChange={(event) => form.setRegistrationEmailCode(event.currentTarget.value)} />
            <button type="button" disabled={form.sending || form.resendIn > 0} onClick={() => void form.sendRemoteEmailCode()}>
              {form.resendIn > 0 ? t("settings.remote.resendEmailCodeIn", { seconds: form.resendIn }) : t("settings.remote.sendEmailCode")}
            </button>
            {form.codeMessage && <span className="settings-muted" role="status">{form.codeMessage}</span>}
          </div>
        </>
      )}
      <label className="settings-field">
        <span className="settings-field-label">{t("auth.password")}</span>
        <input
          name="remote-password"
          type="password"
          autoComplete={register ? "new-password" : "current-password"}
          value={config.password}
          onChange={(event) => update({ password: event.currentTarget.value })}
        />
      </label>
      {register && (
        <>
          <label className="settings-field">
            <span className="settings-field-label">{t("auth.confirmPassword")}</span>
            <input name="remote-confirm-password" type="password" autoComplete="new-password" value={form.confirmPassword} onChange={(event) => form.setConfirmPassword(event.currentTarget.value)} />
          </label>
          <label className="settings-check">
            <input type="checkbox" checked={form.disclaimerAccepted} onChange={(event) => form.setDisclaimerAccepted(event.currentTarget.checked)} />
            {t("auth.disclaimerPrefix")} {t("auth.disclaimerLink")}
          </label>
        </>
      )}
      {form.challengeActive && !register && (
        <label className="settings-field">
          <span className="settings-field-label">{t("settings.remote.loginEmailCodePrompt")}</span>
          <input name="remote-login-code" inputMode="numeric" value={form.loginEmailCode} onChange={(event) => form.setLoginEmailCode(event.currentTarget.value)} />
        </label>
      )}
      <p className="settings-muted">{t("auth.privacyNotice")}</p>
      <div className="settings-actions">
        <button type="submit" className="settings-remote-submit">
          {t(form.actionKey)}
        </button>
        {form.message && (
          <span className="settings-status error" role="alert">
            {form.message}
          </span>
        )}
      </div>
    </form>
  );
}

import type { ChangeEvent } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import type { StatusMessage } from "../../shared/i18n/model/translate";
import { USER_AVATAR_ACCEPT } from "../../workbench/profile/model/profile";

export type UserMenuView = {
  open: boolean;
  onToggle: () => void;
  userName: string;
  signedIn: boolean;
  avatarDataUrl?: string;
  feedback: StatusMessage | null;
  onSetAvatar: () => void;
  /** Receives the hidden file input of the picker (a callback ref). */
  setFileInput: (input: HTMLInputElement | null) => void;
  onFileSelected: (event: ChangeEvent<HTMLInputElement>) => void;
  /** The remote-agent sign-in and sign-out entries; absent without the client. */
  onSignIn?: () => void;
  onSignOut?: () => void;
};

function Avatar({ url }: { url?: string }) {
  return url ? (
    <img className="user-avatar" src={url} alt="" />
  ) : (
    <svg className="user-avatar user-icon" viewBox="0 0 16 16" width="20" height="20" aria-hidden="true">
      <circle cx="8" cy="5.5" r="2.8" fill="none" stroke="currentColor" strokeWidth="1.3" />
      <path d="M2.8 14c.6-2.8 2.7-4.2 5.2-4.2s4.6 1.4 5.2 4.2" fill="none" stroke="currentColor" strokeWidth="1.3" />
    </svg>
  );
}

/** The user menu of the top bar: the name, the sign-in dot and the avatar entry. */
export function UserMenu({ view, fileInputRef }: { view: UserMenuView; fileInputRef: UserMenuView["setFileInput"] }) {
  const { t, formatMessage } = useI18n();
  const name = view.userName.trim() || t("topbar.userAnonymous");
  return (
    <div className="topbar-user-menu-root">
      <button
        type="button"
        className={`topbar-user-button${view.open ? " open" : ""}`}
        aria-haspopup="menu"
        aria-expanded={view.open}
        aria-label={t("topbar.userMenu")}
        title={name}
        onClick={view.onToggle}
      >
        <Avatar url={view.avatarDataUrl} />
      </button>
      {view.open && (
        <div className="topbar-user-menu" role="menu" aria-label={t("topbar.userMenu")}>
          <div className="topbar-user-identity">
            <Avatar url={view.avatarDataUrl} />
            <span className="topbar-user-name" aria-label={t("topbar.userName")}>
              {name}
            </span>
            <span className={`topbar-user-dot${view.signedIn ? " signed-in" : ""}`} aria-hidden="true" />
          </div>
          <button type="button" role="menuitem" className="menu-item" onClick={view.onSetAvatar}>
            {t("topbar.userAvatar")}
          </button>
          {!view.signedIn && view.onSignIn && (
            <button type="button" role="menuitem" className="menu-item user-menu-sign-in" onClick={view.onSignIn}>
              {t("auth.login")}
            </button>
          )}
          {view.signedIn && view.onSignOut && (
            <button type="button" role="menuitem" className="menu-item user-menu-sign-out" onClick={view.onSignOut}>
              {t("settings.remote.logoutAction")}
            </button>
          )}
          {view.feedback && (
            <p className="topbar-user-feedback" role="status">
              {formatMessage(view.feedback)}
            </p>
          )}
        </div>
      )}
      <input
        ref={fileInputRef}
        className="visually-hidden"
        type="file"
        accept={USER_AVATAR_ACCEPT}
        tabIndex={-1}
        aria-hidden="true"
        data-testid="user-avatar-input"
        onChange={view.onFileSelected}
      />
    </div>
  );
}

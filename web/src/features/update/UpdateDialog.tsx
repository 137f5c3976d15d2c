// The update dialog: one layout per update state, the website hint, the
// copy-details context menu and a header close that cancels a download.
import { useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { localizeErrorText } from "../../shared/i18n/model/errors";
import { ModalDialog } from "../../shared/ModalDialog";
import { copyTextToClipboard } from "../../shared/clipboard";
import { ContextMenu, type ContextMenuRequest } from "../../shared/ContextMenu";
import type { UpdateState } from "./model/checker";
import { formatBytes, formatSpeed, isUpdateDialogVisible, showsWebsiteHint, updateDetailsText, updatePercent } from "./model/figures";
import { UpdateNotes } from "./UpdateNotes";
import "./update.css";

export type UpdateDialogProps = {
  state: UpdateState;
  installing: boolean;
  onClose: () => void;
  onUpdateNow: () => void;
  onCancel: () => void;
  onOpenDownloadPage: () => void;
  onRestartNow: () => void;
};

const TITLE_KEYS: Partial<Record<UpdateState["type"], string>> = {
  available: "update.title",
  portableAvailable: "update.portableTitle",
  downloading: "update.downloading",
  ready: "update.ready",
  upToDate: "update.upToDate",
  unavailable: "update.unavailable",
  error: "update.failed",
};

export function UpdateDialog(props: UpdateDialogProps) {
  const { t, locale } = useI18n();
  const [menu, setMenu] = useState<ContextMenuRequest | null>(null);
  const { state, installing } = props;
  if (!isUpdateDialogVisible(state)) return null;

  const downloading = state.type === "downloading";
  // During a download every way out of the dialog stops the download.
  const dismiss = downloading ? props.onCancel : props.onClose;
  const title = t(TITLE_KEYS[state.type] ?? "update.title");

  const openMenu = (event: ReactMouseEvent) => {
    event.preventDefault();
    setMenu({
      x: event.clientX,
      y: event.clientY,
      title,
      items: [
        { id: "copyDetails", label: t("update.copyDetails"), run: () => void copyTextToClipboard(updateDetailsText(state, t)) },
        { id: "close", label: t("window.close"), dividerBefore: true, run: dismiss },
      ],
    });
  };

  const versions = (currentVersion: string, version: string) => (
    <dl className="update-versions">
      <dt>{t("update.currentVersion")}</dt>
      <dd data-testid="update-current-version">{currentVersion}</dd>
      <dt>{t("update.latestVersion")}</dt>
      <dd data-testid="update-latest-version">{version}</dd>
    </dl>
  );
  const confirm = (
    <button type="button" className="primary" onClick={props.onClose}>
      {t("dialog.confirm")}
    </button>
  );

  let body: ReactNode;
  let actions: ReactNode;
  switch (state.type) {
    case "available":
      body = (
        <>
          <p>{t("update.available")}</p>
          {versions(state.currentVersion, state.version)}
          <UpdateNotes notes={state.notes} />
        </>
      );
      actions = (
        <>
          <button type="button" onClick={props.onClose}>
            {t("update.later")}
          </button>
          <button type="button" className="primary" onClick={props.onUpdateNow}>
            {t("update.installNow")}
          </button>
        </>
      );
      break;
    case "portableAvailable":
      body = (
        <>
          {versions(state.currentVersion, state.version)}
          <UpdateNotes notes={state.notes} />
          <p className="modal-detail">{t("update.portableMessage")}</p>
        </>
      );
      actions = (
        <>
          <button type="button" onClick={props.onClose}>
            {t("update.later")}
          </button>
          <button type="button" className="primary" onClick={props.onOpenDownloadPage}>
            {t("update.openDownloadPage")}
          </button>
        </>
      );
      break;
    case "downloading": {
      const percent = updatePercent(state.downloaded, state.total);
      body = (
        <>
          <p>
            {t("update.downloading")} {percent}%
          </p>
          <progress className="update-progress" max={100} value={percent} aria-label={t("update.downloading")} />
          <p className="modal-detail" data-testid="update-progress-text">
            {t("update.progress", {
              percent,
              downloaded: formatBytes(state.downloaded),
              total: state.total === null ? t("update.unknownSize") : formatBytes(state.total),
              speed: formatSpeed(state.bytesPerSecond),
            })}
          </p>
          <UpdateNotes notes={state.notes} />
        </>
      );
      actions = (
        <button type="button" onClick={props.onCancel}>
          {t("update.cancelDownload")}
        </button>
      );
      break;
    }
    case "ready":
      body = (
        <>
          <p>{t("update.readyMessage")}</p>
          <UpdateNotes notes={state.notes} />
        </>
      );
      actions = (
        <>
          <button type="button" disabled={installing} onClick={props.onClose}>
            {t("update.restartLater")}
          </button>
          <button type="button" className="primary" disabled={installing} onClick={props.onRestartNow}>
            {installing ? t("update.installing") : t("update.restartNow")}
          </button>
        </>
      );
      break;
    case "upToDate":
      body = <p>{t("update.upToDateMessage")}</p>;
      actions = confirm;
      break;
    case "unavailable":
      body = <p>{t("update.unavailableMessage")}</p>;
      actions = confirm;
      break;
    case "error":
      body = (
        <p className="update-error" role="alert">
          {localizeErrorText(locale, state.message)}
        </p>
      );
      actions = confirm;
      break;
    default:
      return null;
  }

  return (
    <ModalDialog title={title} onClose={dismiss} className="update-dialog">
      <div onContextMenu={openMenu}>
        {body}
        {showsWebsiteHint(state) && (
          <p className="update-website-hint">
            <span>{t("update.websiteDownloadHint")}</span>
            <button type="button" onClick={props.onOpenDownloadPage}>
              {t("update.openWebsite")}
            </button>
          </p>
        )}
        <div className="modal-actions">{actions}</div>
      </div>
      {menu && <ContextMenu request={menu} onClose={() => setMenu(null)} />}
    </ModalDialog>
  );
}

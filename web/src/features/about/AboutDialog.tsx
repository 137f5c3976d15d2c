// The About dialog: what the program is, its version and build date, with a
// context menu that copies the text or the version.
import { useState, type MouseEvent as ReactMouseEvent } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { ModalDialog } from "../../shared/ModalDialog";
import { copyTextToClipboard } from "../../shared/clipboard";
import { ContextMenu, type ContextMenuRequest } from "../../shared/ContextMenu";
import { APP_BUILD_DATE, APP_VERSION, formatBuildDate, resolveAboutTechStackKey } from "../../shared/model/about";
import "./about.css";

export type AboutDialogProps = {
  onClose: () => void;
  version?: string;
  buildDate?: string;
  userAgent?: string;
};

export function AboutDialog({ onClose, version = APP_VERSION, buildDate = APP_BUILD_DATE, userAgent }: AboutDialogProps) {
  const { t } = useI18n();
  const [menu, setMenu] = useState<ContextMenuRequest | null>(null);
  const techStack = t(resolveAboutTechStackKey(userAgent ?? navigator.userAgent));
  const date = formatBuildDate(buildDate);

  const openMenu = (event: ReactMouseEvent) => {
    event.preventDefault();
    setMenu({
      x: event.clientX,
      y: event.clientY,
      title: t("about.title"),
      items: [
        { id: "copyTechStack", label: t("about.copyTechStack"), run: () => void copyTextToClipboard(techStack) },
        { id: "copyVersion", label: t("about.copyVersion"), run: () => void copyTextToClipboard(version) },
        { id: "close", label: t("window.close"), dividerBefore: true, run: onClose },
      ],
    });
  };

  return (
    <ModalDialog title={t("about.title")} onClose={onClose} className="about-dialog" closeOnBackdrop>
      <div onContextMenu={openMenu}>
        <p className="about-tech-stack">{techStack}</p>
        <dl>
          <dt>{t("about.versionLabel")}</dt>
          <dd data-testid="about-version">{version}</dd>
          <dt>{t("about.buildDateLabel")}</dt>
          <dd data-testid="about-build-date">{date}</dd>
        </dl>
        <div className="modal-actions">
          <button type="button" className="primary" onClick={onClose}>
            {t("dialog.confirm")}
          </button>
        </div>
      </div>
      {menu && <ContextMenu request={menu} onClose={() => setMenu(null)} />}
    </ModalDialog>
  );
}

import { useI18n } from "../../shared/i18n/I18nProvider";

/** The release notes of an update, or the line saying none were published. */
export function UpdateNotes({ notes }: { notes: string }) {
  const { t } = useI18n();
  return (
    <section className="update-notes" aria-label={t("update.featureSummary")}>
      <h3 className="update-notes-title">{t("update.featureSummary")}</h3>
      {notes ? (
        <pre className="update-notes-text">{notes}</pre>
      ) : (
        <p className="update-notes-text modal-detail">{t("update.noFeatureSummary")}</p>
      )}
    </section>
  );
}

import { useI18n } from "../../shared/i18n/I18nProvider";
import { ModalDialog } from "../../shared/ModalDialog";
import { formatCatalogEntryMeta } from "../../workbench/ai-settings/model/catalog/search";
import { filterModelImportOptions } from "../../workbench/ai-settings/model/editor-model";
import type { ProviderEditor } from "./useProviderEditor";

/** Choosing which of a provider's fetched models to add. */
export function ModelImportDialog({ editor }: { editor: ProviderEditor }) {
  const { t } = useI18n();
  const dialog = editor.importDialog;
  if (!dialog) return null;
  const visible = filterModelImportOptions(dialog.options, dialog.filter);
  const selectable = dialog.options.filter((option) => !option.alreadyConfigured && dialog.selectedIds.includes(option.id));
  const unmatched = selectable.filter((option) => !option.catalogEntry).length;
  return (
    <ModalDialog
      title={t("settings.model.importTitle", { provider: dialog.providerName })}
      onClose={editor.closeModelImportDialog}
      className="model-import-dialog"
      closeOnBackdrop
    >
      <p className="modal-message">{t("settings.model.importSummary", { count: dialog.options.length })}</p>
      <label className="settings-field">
        <span className="settings-field-label">{t("settings.model.importSearch")}</span>
        <input
          type="search"
          value={dialog.filter}
          placeholder={t("settings.model.importSearchPlaceholder")}
          onChange={(event) => editor.updateModelImportQuery(event.currentTarget.value)}
        />
      </label>
      <div className="model-import-toolbar">
        <button type="button" onClick={() => editor.setVisibleModelImportSelection(true)}>
          {t("settings.model.importSelectVisible")}
        </button>
        <button type="button" onClick={() => editor.setVisibleModelImportSelection(false)}>
          {t("settings.model.importClearVisible")}
        </button>
        <span className="model-import-count">{t("settings.model.importSelected", { count: selectable.length })}</span>
      </div>
      {unmatched > 0 && (
        <p className="settings-warning" role="alert">
          {t("settings.model.importUnmatchedWarning", { count: unmatched })}
        </p>
      )}
      <ul className="model-import-list" aria-label={t("settings.model.importList")}>
        {visible.length === 0 && <li className="settings-empty">{t("settings.model.importEmpty")}</li>}
        {visible.map((option) => (
          <li key={option.id} className={`model-import-option${option.alreadyConfigured ? " configured" : ""}`}>
            <label>
              <input
                type="checkbox"
                checked={!option.alreadyConfigured && dialog.selectedIds.includes(option.id)}
                disabled={option.alreadyConfigured}
                onChange={() => editor.toggleModelImportSelection(option.id)}
              />
              <span className="model-import-id">{option.id}</span>
              <span className="model-import-name">{option.catalogEntry?.name || option.id}</span>
              <span className="model-import-meta">
                {option.alreadyConfigured
                  ? t("settings.model.importAlreadyAdded")
                  : option.catalogEntry
                    ? `${t("settings.model.importMatched")} · ${formatCatalogEntryMeta(option.catalogEntry, t)}`
                    : t("settings.model.importUnmatched")}
              </span>
            </label>
          </li>
        ))}
      </ul>
      <div className="modal-actions">
        <button type="button" onClick={editor.closeModelImportDialog}>
          {t("dialog.cancel")}
        </button>
        <button type="button" className="primary" disabled={selectable.length === 0} onClick={editor.confirmModelImport}>
          {t("settings.model.importConfirm")}
        </button>
      </div>
    </ModalDialog>
  );
}

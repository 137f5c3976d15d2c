// Shown in place of a preview drawn with the PDF library when the page's
// runtime lacks what the library needs.
import { useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { openWebView2DownloadPage } from "../../platform/bridge/shell";

export function PdfJsRuntimeNotice() {
  const { t } = useI18n();
  const [openFailed, setOpenFailed] = useState(false);
  const open = () => {
    setOpenFailed(false);
    openWebView2DownloadPage().catch(() => setOpenFailed(true));
  };
  return (
    <div className="pdfjs-runtime-notice" role="alert">
      <strong>{t("pdfjs.runtime.unsupported.title")}</strong>
      <p>{t("pdfjs.runtime.unsupported.description")}</p>
      <button type="button" onClick={open}>
        {t("pdfjs.runtime.update")}
      </button>
      {openFailed && <p className="pdfjs-runtime-notice-failed">{t("pdfjs.runtime.openFailed")}</p>}
    </div>
  );
}

import { useI18n } from "../../shared/i18n/I18nProvider";
import { WEB_FRAME_REFERRER_POLICY, WEB_FRAME_SANDBOX } from "../../workbench/documents/model/special-tabs";
import type { EditorPaneViewProps } from "../../workbench/panes/registry";

/** A web page in a sandboxed frame, under a bar with its name and URL. */
export function WebPane({ tab }: EditorPaneViewProps) {
  const { t } = useI18n();
  return (
    <div className="editor-web-pane" role="region" aria-label={t("editor.web.aria", { name: tab.name })}>
      <div className="editor-web-bar">
        <strong>{tab.name}</strong>
        <span className="editor-web-url" title={tab.path}>
          {tab.path}
        </span>
      </div>
      <iframe className="editor-web-frame" title={tab.name} src={tab.path} sandbox={WEB_FRAME_SANDBOX} referrerPolicy={WEB_FRAME_REFERRER_POLICY} />
    </div>
  );
}

// The agent panel's "Export session" button.
import { errorI18nMessage, i18nMessage, type StatusMessage } from "../../../i18n/translate";
import type { AgentSession } from "../../../platform/bridge/records";
import type { AiSettings } from "../../ai-settings/model";
import { exportSession } from "./exportSession";
import { exportSecretsFromSettings, type Translate } from "./sessionMarkdown";

export function ExportSessionButton(props: {
  session: AgentSession;
  settings: AiSettings;
  extraSecrets?: readonly string[];
  setStatus: (message: StatusMessage) => void;
  t: Translate;
}) {
  const onExport = () => {
    const secrets = exportSecretsFromSettings(props.settings, props.extraSecrets ?? []);
    exportSession(props.session, secrets, props.t).then(
      (path) => {
        if (path) props.setStatus(i18nMessage("status.savedFile", { name: path.split("/").pop() ?? path }));
      },
      (error: unknown) => props.setStatus(errorI18nMessage(error)),
    );
  };
  return (
    <button
      type="button"
      className="agent-export-session-button"
      disabled={props.session.messages.length === 0}
      onClick={onExport}
    >
      {props.t("ai.exportSession")}
    </button>
  );
}

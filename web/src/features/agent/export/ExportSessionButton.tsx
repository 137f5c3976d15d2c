// The agent panel's "Export session" button.
import { errorI18nMessage, i18nMessage, type StatusMessage } from "../../../shared/i18n/model/translate";
import type { AgentSession } from "../../../platform/bridge/records";
import type { AiSettings } from "../../../workbench/ai-settings/model/model";
import { exportSession } from "./exportSession";
import { exportSecretsFromSettings, type Translate } from "./sessionMarkdown";

export type ExportSessionInputs = {
  session: AgentSession;
  settings: AiSettings;
  extraSecrets?: readonly string[];
  setStatus: (message: StatusMessage) => void;
  t: Translate;
  /** The workspace folder, where the save picker starts. */
  workspacePath?: string | null;
};

/** Exports the session with the settings' secrets masked and reports the outcome; the header button and the pane's menu both call it. */
export function exportSessionWithStatus(props: ExportSessionInputs): void {
  const secrets = exportSecretsFromSettings(props.settings, props.extraSecrets ?? []);
  exportSession(props.session, secrets, props.t, undefined, props.workspacePath ?? null).then(
    (path) => {
      if (path) props.setStatus(i18nMessage("status.savedFile", { name: path.split("/").pop() ?? path }));
    },
    (error: unknown) => props.setStatus(errorI18nMessage(error)),
  );
}

/** Whether there is anything to export: a session with messages. */
export function canExportSession(session: AgentSession): boolean {
  return session.messages.length > 0;
}

/** The export as the pane's context menu offers it: none, so the entry is off, while there is nothing to export. */
export function sessionExportAction(inputs: ExportSessionInputs): (() => void) | undefined {
  return canExportSession(inputs.session) ? () => exportSessionWithStatus(inputs) : undefined;
}

export function ExportSessionButton(props: ExportSessionInputs) {
  const onExport = () => exportSessionWithStatus(props);
  return (
    <button
      type="button"
      className="agent-export-session-button"
      disabled={!canExportSession(props.session)}
      onClick={onExport}
    >
      {props.t("ai.exportSession")}
    </button>
  );
}

// The notice of an interrupted run above the message list, with its retry.
import type { InterruptedRunRecoveryNotice } from "./resume";

type Translate = (key: string, params?: Record<string, string | number>) => string;

export function RuntimeRecoveryBanner(props: {
  notice: InterruptedRunRecoveryNotice;
  running: boolean;
  onRetry: (messageId: string) => void;
  t: Translate;
}) {
  const { notice, t } = props;
  return (
    <div className="agent-runtime-recovery-banner" role="status">
      <span>
        {notice.modifiedFileCount > 0
          ? t("ai.runtimeRecovery.messageWithFiles", { count: notice.modifiedFileCount })
          : t("ai.runtimeRecovery.message")}
      </span>
      <button
        type="button"
        className="agent-runtime-recovery-action"
        disabled={props.running}
        onClick={() => props.onRetry(notice.messageId)}
      >
        {t("ai.runtimeRecovery.retry")}
      </button>
    </div>
  );
}

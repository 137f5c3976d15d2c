// The final result of a run as the remote agent client reports it: the
// answer's text deltas with every error appended, and whether it failed.
import type { AiStreamEvent } from "../../../platform/bridge/records";
import { appendErrorText } from "../stream/records";

export type RemoteFinalResult = { message: string; failed: boolean };

export function remoteMessageFromStreamEvents(
  events: readonly AiStreamEvent[],
  localizeError: (text: string) => string,
  generationFailedText: string,
): RemoteFinalResult {
  let message = "";
  let failed = false;
  for (const event of events) {
    if (event.type === "delta" && typeof event.text === "string") message += event.text;
    else if (event.type === "error") {
      failed = true;
      const error = typeof event.error === "string" && event.error.trim() ? localizeError(event.error) : generationFailedText;
      message = appendErrorText(message, error);
    }
  }
  return { message: message.trim(), failed };
}

// What the Copy action of a message puts on the clipboard.
import type { AgentMessage } from "../../../platform/bridge/records";
import { agentUserMessageCopyText } from "../model/compose/request";
import { assistantFinalAnswerText } from "../model/text/protocol";

/** An answer copies its final text; a request copies its text, or its card when it has references or commands. */
export function agentMessageCopyText(message: AgentMessage): string {
  return message.role === "assistant" ? assistantFinalAnswerText(message) : agentUserMessageCopyText(message);
}

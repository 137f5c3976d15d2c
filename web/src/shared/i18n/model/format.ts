// Turning status-message objects and errors into texts for one locale.
import { localizeErrorText } from "./errors";
import { errorText, type Locale, type StatusMessage, translate } from "./translate";

export function formatMessageText(locale: Locale, message: StatusMessage | null | undefined): string {
  if (!message) return "";
  if (message.type === "translation" && "key" in message) {
    return translate(locale, message.key, message.params);
  }
  if (message.type === "error" && "text" in message) {
    return localizeErrorText(locale, message.text);
  }
  return "text" in message && typeof message.text === "string" ? message.text : "";
}

export function localizeErrorValue(locale: Locale, error: unknown): string {
  return localizeErrorText(locale, errorText(error));
}

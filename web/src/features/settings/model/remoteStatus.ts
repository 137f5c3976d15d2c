// The remote-agent status text of the settings panel, first matching row wins.

import type { RemoteStatusInput } from "../../../workbench/frame/model/remote-status";

export type { RemoteStatusInput };

export type RemoteStatusLabel = { key: string } | { text: string };

const MESSAGE_KEYS: Readonly<Record<string, string>> = {
  "Remote Agent connected": "ai.remote.connected",
  "Remote Agent registered": "settings.remote.registered",
};

const CODE_KEYS: Readonly<Record<string, string>> = {
  account_exists: "settings.remote.accountExists",
  auth_failed: "settings.remote.loginFailed",
  invalid_username: "auth.invalidUsername",
  phone_already_exists: "auth.phoneAlreadyExists",
  registration_disabled: "settings.remote.registrationDisabled",
  registration_rate_limited: "settings.remote.registrationRateLimited",
  login_email_code_required: "settings.remote.loginEmailCodeRequired",
  email_code_required: "settings.remote.missingEmailCode",
  email_code_invalid: "settings.remote.emailCodeInvalid",
  email_code_expired: "settings.remote.emailCodeExpired",
  email_code_attempts_exceeded: "settings.remote.emailCodeAttemptsExceeded",
  email_code_rate_limited: "settings.remote.emailCodeRateLimited",
  email_delivery_failed: "settings.remote.emailDeliveryFailed",
  email_verification_disabled: "settings.remote.emailVerificationDisabled",
  email_already_exists: "settings.remote.emailAlreadyExists",
  restart_required: "ai.remote.restartRequired",
};

const LATE_MESSAGE_KEYS: Readonly<Record<string, string>> = {
  "Remote Agent connection failed": "ai.remote.connectionFailed",
  "Remote Agent disconnected": "ai.remote.disconnected",
  "Remote Agent sign-in timed out": "ai.remote.signInTimedOut",
};

export function remoteStatusLabel(input: RemoteStatusInput): RemoteStatusLabel {
  if (!input.enabled) return { key: "ai.remote.disabled" };
  const username = input.username.trim();
  const server = input.serverUrl.trim();
  if (username && server && !input.password) return { key: "ai.remote.needsPassword" };
  if (!username || !input.password || !server) return { key: "ai.remote.needsConfig" };
  if (input.state === "connecting") return { key: "ai.remote.connecting" };
  const message = input.message ?? "";
  if (Object.hasOwn(MESSAGE_KEYS, message)) return { key: MESSAGE_KEYS[message] };
  const code = input.code ?? "";
  if (Object.hasOwn(CODE_KEYS, code)) return { key: CODE_KEYS[code] };
  if (Object.hasOwn(LATE_MESSAGE_KEYS, message)) return { key: LATE_MESSAGE_KEYS[message] };
  if (message) return { text: message };
  return { key: "ai.remote.connecting" };
}

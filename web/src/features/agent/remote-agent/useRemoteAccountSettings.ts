// The state of the remote-agent account form: its mode, the fields only the
// form holds, the registration code request and its resend countdown.
import { useEffect, useState } from "react";
import { defaultPhoneCountry, codeExpiryMinutes, emailProblem, loginProblem, registerProblem } from "./accountForm";
import { RemoteAgentBrokerError, requestRemoteAgentRegisterEmailCode } from "./client";
import type { RemoteAgent } from "./useRemoteAgent";
import { createCountdown } from "./timers";

type Translate = (key: string, params?: Record<string, string | number>) => string;

/** The message key of a broker error code, where the settings tables name one. */
const CODE_KEYS: Record<string, string> = {
  email_code_rate_limited: "settings.remote.emailCodeRateLimited",
  email_delivery_failed: "settings.remote.emailDeliveryFailed",
  email_verification_disabled: "settings.remote.emailVerificationDisabled",
  email_already_exists: "settings.remote.emailAlreadyExists",
  registration_disabled: "settings.remote.registrationDisabled",
  registration_rate_limited: "settings.remote.registrationRateLimited",
};

export function useRemoteAccountSettings(remote: RemoteAgent, locale: string, t: Translate) {
  const [mode, setMode] = useState<"login" | "register">("login");
  const [loginEmailCode, setLoginEmailCode] = useState("");
  const [registrationEmailCode, setRegistrationEmailCode] = useState("");
  const [confirmPassword, setConfirmPassword] = useState("");
  const [disclaimerAccepted, setDisclaimerAccepted] = useState(false);
  const [message, setMessage] = useState("");
  const [codeMessage, setCodeMessage] = useState("");
  const [sending, setSending] = useState(false);
  const [resendIn, setResendIn] = useState(0);
  const [countdown] = useState(() => createCountdown(setResendIn));
  useEffect(() => () => countdown.stop(), [countdown]);

  const config = remote.config;
  const connected = remote.status.state === "connected" && config.enabled;
  const challengeActive = remote.challenge !== null;

  const submitRemoteLogin = () => {
    if (connected) {
      remote.handleRemoteLogout();
      return;
    }
    const problem = loginProblem({ config, challengeActive, loginEmailCode });
    setMessage(problem ? t(problem) : "");
    if (problem) return;
    if (challengeActive) remote.handleRemoteLoginEmailCode(loginEmailCode);
    else remote.handleRemoteLogin();
  };

  const submitRemoteRegister = () => {
    const problem = registerProblem({ config, phoneCountry: defaultPhoneCountry(locale), registrationEmailCode, confirmPassword });
    if (!problem && !disclaimerAccepted) {
      setMessage(t("auth.disclaimerRequired"));
      return;
    }
    setMessage(problem ? t(problem) : "");
    if (!problem) remote.handleRemoteRegister(registrationEmailCode.trim());
  };

  const sendRemoteEmailCode = async () => {
    const problem = emailProblem(config.email);
    if (problem) {
      setCodeMessage(t(problem));
      return;
    }
    setSending(true);
    setCodeMessage(t("settings.remote.sendingEmailCode"));
    try {
      const sent = await requestRemoteAgentRegisterEmailCode(config);
      setCodeMessage(t("settings.remote.emailCodeSent", { minutes: codeExpiryMinutes(sent.expiresInSeconds) }));
      countdown.start(sent.resendAfterSeconds);
    } catch (error) {
      if (error instanceof RemoteAgentBrokerError) {
        if (error.code === "email_code_rate_limited" && error.resendAfterSeconds > 0) countdown.start(error.resendAfterSeconds);
        setCodeMessage(CODE_KEYS[error.code] ? t(CODE_KEYS[error.code]) : error.message);
      } else setCodeMessage(error instanceof Error ? error.message : String(error));
    } finally {
      setSending(false);
    }
  };

  const selectRemoteAccountMode = (next: "login" | "register") => {
    setMode(next);
    setMessage("");
  };

  let actionKey = "auth.loginAction";
  if (connected) actionKey = "settings.remote.logoutAction";
  else if (mode === "register") actionKey = "auth.registerAction";
  else if (challengeActive) actionKey = "auth.verifyAndLogin";

  return {
    mode,
    connected,
    challengeActive,
    loginEmailCode,
    setLoginEmailCode,
    registrationEmailCode,
    setRegistrationEmailCode,
    confirmPassword,
    setConfirmPassword,
    disclaimerAccepted,
    setDisclaimerAccepted,
    message,
    codeMessage,
    sending,
    resendIn,
    actionKey,
    submitRemoteLogin,
    submitRemoteRegister,
    sendRemoteEmailCode,
    selectRemoteAccountMode,
  };
}

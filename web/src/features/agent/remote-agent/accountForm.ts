// The checks of the remote-agent account form, in the order the form runs
// them. Each returns the message key of the first failure, or null.
import { isValidPhoneNumber, type CountryCode } from "libphonenumber-js";
import { hasRequiredRemoteAgentConfig, type RemoteAgentConfig } from "./config";

export const USERNAME_PATTERN = /^[A-Za-z0-9]{1,64}$/;
export const EMAIL_CODE_PATTERN = /^\d{6}$/;
export const EMAIL_MAX_CHARS = 254;

/** The phone's default country: China for a Chinese interface, else the United States. */
export function defaultPhoneCountry(locale: string): CountryCode {
  return locale.toLowerCase().startsWith("zh") ? "CN" : "US";
}

/** A local part, "@" and a dotted domain, none blank or holding blanks, at most 254 characters. */
export function isPlausibleEmail(value: string): boolean {
  const email = value.trim();
  if (email.length === 0 || email.length > EMAIL_MAX_CHARS) return false;
  const at = email.lastIndexOf("@");
  if (at <= 0 || at !== email.indexOf("@")) return false;
  const local = email.slice(0, at);
  const domain = email.slice(at + 1);
  if (/\s/u.test(email)) return false;
  if (!local || !domain) return false;
  const dot = domain.indexOf(".");
  return dot > 0 && dot < domain.length - 1;
}

export function emailProblem(email: string): string | null {
  if (!email.trim()) return "settings.remote.missingEmail";
  if (!isPlausibleEmail(email)) return "settings.remote.invalidEmail";
  return null;
}

export function emailCodeProblem(code: string): string | null {
  const trimmed = code.trim();
  if (!trimmed) return "settings.remote.missingEmailCode";
  if (!EMAIL_CODE_PATTERN.test(trimmed)) return "settings.remote.invalidEmailCode";
  return null;
}

export function phoneProblem(phone: string, country: CountryCode): string | null {
  const trimmed = phone.trim();
  if (!trimmed) return "auth.missingPhone";
  try {
    return isValidPhoneNumber(trimmed, country) ? null : "auth.invalidPhone";
  } catch {
    return "auth.invalidPhone";
  }
}

export type LoginForm = { config: RemoteAgentConfig; challengeActive: boolean; loginEmailCode: string };

export function loginProblem(form: LoginForm): string | null {
  if (!hasRequiredRemoteAgentConfig(form.config)) return "settings.remote.missingAccountConfig";
  if (form.challengeActive) return emailCodeProblem(form.loginEmailCode);
  return null;
}

export type RegisterForm = {
  config: RemoteAgentConfig;
  phoneCountry: CountryCode;
  registrationEmailCode: string;
  confirmPassword: string;
};

export function registerProblem(form: RegisterForm): string | null {
  const { config } = form;
  const username = config.username.trim();
  if (!username) return "auth.missingUsername";
  if (!USERNAME_PATTERN.test(username)) return "auth.invalidUsername";
  if (config.accountType === "company" && !config.companyName.trim()) return "auth.missingCompanyName";
  const phone = phoneProblem(config.phone, form.phoneCountry);
  if (phone) return phone;
  if (!hasRequiredRemoteAgentConfig(config)) return "settings.remote.missingAccountConfig";
  const email = emailProblem(config.email);
  if (email) return email;
  const code = emailCodeProblem(form.registrationEmailCode);
  if (code) return code;
  if (config.password !== form.confirmPassword) return "settings.remote.passwordMismatch";
  return null;
}

/** Whole minutes of a code's life, at least one. */
export function codeExpiryMinutes(expiresInSeconds: number): number {
  return Math.max(1, Math.ceil(expiresInSeconds / 60));
}

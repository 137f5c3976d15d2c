import { describe, expect, it } from "vitest";
import {
  codeExpiryMinutes,
  defaultPhoneCountry,
  emailCodeProblem,
  emailProblem,
  loginProblem,
  registerProblem,
  type RegisterForm,
} from "./accountForm";
import { normalizeRemoteAgentConfig } from "./config";

describe("account form checks", () => {
  it.each([
    ["", "settings.remote.missingEmail"],
    ["   ", "settings.remote.missingEmail"],
    ["a@b.co", null],
    ["first.last@mail.example.org", null],
    ["a@b", "settings.remote.invalidEmail"],
    ["a@.co", "settings.remote.invalidEmail"],
    ["a@b.", "settings.remote.invalidEmail"],
    ["@b.co", "settings.remote.invalidEmail"],
    ["a b@c.co", "settings.remote.invalidEmail"],
    ["a@b@c.co", "settings.remote.invalidEmail"],
    [`${"a".repeat(249)}@b.com`, "settings.remote.invalidEmail"],
    [`${"a".repeat(248)}@b.com`, null],
  ])("email %j", (email, problem) => expect(emailProblem(email)).toBe(problem));

  it.each([
    ["", "settings.remote.missingEmailCode"],
    ["12345", "settings.remote.invalidEmailCode"],
    ["1234567", "settings.remote.invalidEmailCode"],
    ["12a456", "settings.remote.invalidEmailCode"],
    [" 123456 ", null],
  ])("code %j", (code, problem) => expect(emailCodeProblem(code)).toBe(problem));

  it.each([
    ["zh-CN", "CN"],
    ["en-US", "US"],
  ])("default phone country of %s", (locale, country) => expect(defaultPhoneCountry(locale)).toBe(country));

  const valid: RegisterForm = {
    config: normalizeRemoteAgentConfig(
      { username: "alice42", accountType: "company", companyName: "Acme", phone: "202-555-0123", email: "a@b.co", serverUrl: "wss://svc.example/ws" },
      "pw",
    ),
    phoneCountry: "US",
    registrationEmailCode: " 123456 ",
    confirmPassword: "pw",
  };
  const withConfig = (fields: Record<string, unknown>, password = "pw"): RegisterForm => ({
    ...valid,
    config: { ...valid.config, ...fields, password },
  });

  it.each<[string, RegisterForm, string | null]>([
    ["a valid form", valid, null],
    ["no user name", withConfig({ username: "" }), "auth.missingUsername"],
    ["a user name with an underscore", withConfig({ username: "al_ice" }), "auth.invalidUsername"],
    ["a user name of 65 letters", withConfig({ username: "a".repeat(65) }), "auth.invalidUsername"],
    ["a user name with a non-ASCII letter", withConfig({ username: "alïce" }), "auth.invalidUsername"],
    ["a company account without a company", withConfig({ companyName: " " }), "auth.missingCompanyName"],
    ["a personal account without a company", withConfig({ accountType: "personal", companyName: "" }), null],
    ["no phone", withConfig({ phone: "" }), "auth.missingPhone"],
    ["a phone invalid for its country", withConfig({ phone: "123" }), "auth.invalidPhone"],
    ["a Chinese mobile for the US", { ...valid, config: { ...valid.config, phone: "138 0013 8000" }, phoneCountry: "US" }, "auth.invalidPhone"],
    ["a Chinese mobile for China", { ...valid, config: { ...valid.config, phone: "138 0013 8000" }, phoneCountry: "CN" }, null],
    ["no password", { ...withConfig({}, ""), confirmPassword: "" }, "settings.remote.missingAccountConfig"],
    ["no e-mail", withConfig({ email: "" }), "settings.remote.missingEmail"],
    ["no code", { ...valid, registrationEmailCode: "" }, "settings.remote.missingEmailCode"],
    ["a mismatched confirmation", { ...valid, confirmPassword: "pw2" }, "settings.remote.passwordMismatch"],
    // The user name is checked before the phone, the phone before the e-mail.
    ["several faults", withConfig({ username: "", phone: "", email: "" }), "auth.missingUsername"],
  ])("register with %s", (_name, form, problem) => {
    expect(registerProblem(form)).toBe(problem);
  });

  it.each([
    ["complete, no challenge", "pw", false, "", null],
    ["no password", "", false, "", "settings.remote.missingAccountConfig"],
    ["a challenge without a code", "pw", true, "", "settings.remote.missingEmailCode"],
    ["a challenge with a short code", "pw", true, "123", "settings.remote.invalidEmailCode"],
    ["a challenge with a code", "pw", true, "123456", null],
  ])("sign in %s", (_name, password, challengeActive, loginEmailCode, problem) => {
    const config = normalizeRemoteAgentConfig({ username: "alice", useCustomServer: true, serverUrl: "wss://svc.example/ws" }, password);
    expect(loginProblem({ config, challengeActive, loginEmailCode })).toBe(problem);
  });

  it.each([
    [0, 1],
    [59, 1],
    [60, 1],
    [61, 2],
    [600, 10],
  ])("a code living %i s is shown as %i min", (seconds, minutes) => expect(codeExpiryMinutes(seconds)).toBe(minutes));
});

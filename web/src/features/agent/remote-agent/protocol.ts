// The sign-in frame types of the remote-agent service. They are wire names,
// not message keys, and live here alone so the key inventory check can skip them.
export const FRAME = {
  auth: "auth",
  authOk: "auth.ok",
  authEmailCodeRequired: "auth.email_code_required",
  authRegister: "auth.register",
  authRegisterEmailCode: "auth.register.email_code",
  authRegisterEmailCodeOk: "auth.register.email_code.ok",
} as const;

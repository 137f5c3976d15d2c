// The "pc" client of the remote-agent service: one WebSocket carrying JSON
// frames. It signs in, registers the workspaces, answers commands, model
// configuration requests and cancellations, and keeps the avatar in step.
// Every failure becomes a status; nothing is thrown to the workbench.
import type { UserProfile } from "../../../workbench/profile/model/profile";
import {
  effectiveRemoteAgentConfig,
  hasRequiredRemoteAgentConfig,
  INSECURE_ADDRESS_CODE,
  INSECURE_ADDRESS_MESSAGE,
  normalizeRemoteAgentUrl,
  readDeviceTrustToken,
  writeDeviceTrustToken,
  type KeyValueStorage,
  defaultStorage,
  type RemoteAgentConfig,
} from "./config";
import {
  isRemoteReasoningEffort,
  MODEL_CONFIG_INVALID,
  MODEL_CONFIG_UNAVAILABLE,
  type RemoteModelConfigResult,
  type RemoteModelConfigState,
  type RemoteModelConfigUpdate,
} from "./modelConfig";
import { FRAME } from "./protocol";
import type { RemoteWorkspaceDescriptor } from "./workspaces";

export const RECONNECT_DELAY_MS = 3000;
export const EMAIL_CODE_REQUEST_TIMEOUT_MS = 10_000;
/**
 * From dialling to the service's answer to the sign-in: a service that
 * accepts the connection and then says nothing, or drips its handshake a
 * byte at a time, must not hold the client in "connecting" for good.
 */
export const SIGN_IN_TIMEOUT_MS = 30_000;
export const SIGN_IN_TIMED_OUT_MESSAGE = "Remote Agent sign-in timed out";

export type RemoteAgentState = "disabled" | "connecting" | "connected" | "error";

export type RemoteAgentStatus = {
  state: RemoteAgentState;
  message: string;
  code?: string;
  accountLevel?: "internal" | "admin" | "standard";
};

export type RemoteAuthMode = "login" | "register";

export type RemoteCommand = { requestId: string; workspaceId: string; sessionId: string; text: string };
export type RemoteCommandCancel = { requestId: string; workspaceId: string; sessionId: string };
export type RemoteCommandReply = { ok: boolean; message: string };

export type LoginEmailCodeChallenge = {
  email: string;
  expiresInSeconds: number;
  resendAfterSeconds: number;
  serverTime: number;
};

/** The part of a WebSocket the client uses, so tests can stand in for it. */
export type RemoteSocket = {
  send(data: string): void;
  close(): void;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
};

export type RemoteEnvironment = {
  createSocket: (url: string) => RemoteSocket;
  setTimer: (callback: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  now: () => number;
  storage: KeyValueStorage | null;
};

export function browserRemoteEnvironment(): RemoteEnvironment {
  return {
    createSocket: (url) => new WebSocket(url) as unknown as RemoteSocket,
    setTimer: (callback, ms) => globalThis.setTimeout(callback, ms),
    clearTimer: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
    now: () => Date.now(),
    storage: defaultStorage(),
  };
}

export type RemoteAgentClientOptions = {
  config: RemoteAgentConfig;
  authMode: RemoteAuthMode;
  registrationEmailCode: string;
  loginEmailCode: string;
  deviceId: string;
  getWorkspaces: () => RemoteWorkspaceDescriptor[];
  getProfile: () => UserProfile | null;
  getModelConfig: () => RemoteModelConfigState | null;
  onCommand: (command: RemoteCommand) => Promise<RemoteCommandReply> | RemoteCommandReply;
  onCommandCancel?: (command: RemoteCommandCancel) => Promise<RemoteCommandReply> | RemoteCommandReply;
  onModelConfigUpdate?: (update: RemoteModelConfigUpdate, workspaceId: string) => Promise<RemoteModelConfigResult>;
  onProfileState?: (profile: UserProfile) => void;
  onDeviceTrustTokenChange?: (token: string) => void;
  onRegistered?: () => void;
  onLoginEmailCodeRequired?: (challenge: LoginEmailCodeChallenge) => void;
  onLoginEmailCodeAccepted?: () => void;
  onStatus: (status: RemoteAgentStatus) => void;
  environment?: RemoteEnvironment;
  /** The sign-in deadline; `SIGN_IN_TIMEOUT_MS` when absent. */
  signInTimeoutMs?: number;
};

/** Sign-in error codes after which the client does not reconnect by itself. */
export const TERMINAL_AUTH_CODES: ReadonlySet<string> = new Set([
  "account_exists",
  "auth_failed",
  "auth_required",
  "bad_request",
  "email_already_exists",
  "email_code_attempts_exceeded",
  "email_code_expired",
  "email_code_invalid",
  "email_code_rate_limited",
  "email_code_required",
  "email_delivery_failed",
  "email_verification_disabled",
  "invalid_username",
  "login_email_code_required",
  "phone_already_exists",
  "registration_disabled",
  "registration_rate_limited",
]);

const PROFILE_UNSUPPORTED_ERRORS = new Set([
  "Unsupported PC message type: profile.get",
  "Unsupported PC message type: profile.update",
]);

export const COMMAND_MISSING_FIELDS = "Remote command is missing requestId, workspaceId, or text";
export const CANCEL_UNAVAILABLE = "Remote command cancellation is unavailable";

type Frame = Record<string, unknown>;

function readText(frame: Frame, key: string): string {
  const value = frame[key];
  return typeof value === "string" ? value.trim() : "";
}

function readNumber(frame: Frame, key: string): number {
  const value = frame[key];
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

function parseFrame(data: unknown): Frame | null {
  if (typeof data !== "string") return null;
  try {
    const parsed: unknown = JSON.parse(data);
    return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed) ? (parsed as Frame) : null;
  } catch {
    return null;
  }
}

function readProfile(value: unknown): UserProfile {
  const source = typeof value === "object" && value !== null ? (value as Frame) : {};
  const profile: UserProfile = { updatedAt: readNumber(source, "updatedAt") };
  const avatar = source.avatarDataUrl;
  if (typeof avatar === "string" && avatar !== "") profile.avatarDataUrl = avatar;
  return profile;
}

function accountLevel(value: string): RemoteAgentStatus["accountLevel"] {
  return value === "internal" || value === "admin" ? value : "standard";
}

export class RemoteAgentClient {
  private readonly options: RemoteAgentClientOptions;
  private readonly env: RemoteEnvironment;
  private socket: RemoteSocket | null = null;
  private reconnectTimer: unknown = null;
  private signInTimer: unknown = null;
  private disposed = false;
  private signedIn = false;
  private authMode: RemoteAuthMode;
  private profileSyncSupported = true;
  private remoteProfile: UserProfile | null = null;
  private pendingProfile: UserProfile | null = null;

  constructor(options: RemoteAgentClientOptions) {
    this.options = options;
    this.authMode = options.authMode;
    this.env = options.environment ?? browserRemoteEnvironment();
  }

  get isSignedIn(): boolean {
    return this.signedIn;
  }

  connect(): void {
    if (this.disposed) return;
    const config = effectiveRemoteAgentConfig(this.options.config);
    if (!config.enabled || !hasRequiredRemoteAgentConfig(config)) {
      this.report({ state: "disabled", message: "Remote Agent disabled" });
      return;
    }
    this.cancelReconnect();
    this.cancelSignInDeadline();
    this.signedIn = false;
    this.remoteProfile = null;
    this.pendingProfile = null;
    const url = normalizeRemoteAgentUrl(config.serverUrl);
    if (url === null) {
      // An address that would carry the password in the clear is never dialled.
      this.report({ state: "error", message: INSECURE_ADDRESS_MESSAGE, code: INSECURE_ADDRESS_CODE });
      this.dispose();
      return;
    }
    this.report({ state: "connecting", message: "Connecting to Remote Agent broker" });
    let socket: RemoteSocket;
    try {
      socket = this.env.createSocket(url);
    } catch (error) {
      this.report({ state: "error", message: errorText(error) });
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    this.signInTimer = this.env.setTimer(() => this.signInTimedOut(socket), this.options.signInTimeoutMs ?? SIGN_IN_TIMEOUT_MS);
    socket.onopen = () => {
      if (this.socket === socket) this.sendAuth(url);
    };
    socket.onmessage = (event) => {
      if (this.socket !== socket) return;
      const frame = parseFrame(event.data);
      if (frame) void this.receive(frame, url);
    };
    socket.onerror = () => {
      if (this.socket === socket && !this.disposed) this.report({ state: "error", message: "Remote Agent connection failed" });
    };
    socket.onclose = () => {
      if (this.socket !== socket || this.disposed) return;
      this.cancelSignInDeadline();
      this.socket = null;
      this.signedIn = false;
      this.report({ state: "error", message: "Remote Agent disconnected" });
      this.scheduleReconnect();
    };
  }

  /** Closes the socket for good: no reconnect follows. */
  disconnect(): void {
    this.dispose();
  }

  sendCommandStatus(requestId: string, status: "accepted" | "failed" | "cancelled" | "completed", message: string): void {
    if (!requestId) return;
    this.send({ type: "pc.command_status", requestId, status, message });
  }

  /** Sends a local profile change when the service's profile is known and the avatars differ. */
  sendProfileUpdate(profile: UserProfile): void {
    if (!this.signedIn || !this.profileSyncSupported || this.remoteProfile === null) return;
    if (!(profile.updatedAt > 0 || profile.avatarDataUrl)) return;
    if ((profile.avatarDataUrl ?? "") === (this.remoteProfile.avatarDataUrl ?? "")) return;
    this.pushProfile(profile);
  }

  registerWorkspaces(): void {
    if (!this.signedIn) return;
    this.send({ type: "pc.register", workspaces: this.options.getWorkspaces() });
  }

  private dispose(): void {
    this.disposed = true;
    this.cancelReconnect();
    this.cancelSignInDeadline();
    const socket = this.socket;
    this.socket = null;
    this.signedIn = false;
    if (socket) {
      try {
        socket.close();
      } catch {
        // already closed
      }
    }
  }

  private report(status: RemoteAgentStatus): void {
    this.options.onStatus(status);
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer !== null) this.env.clearTimer(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  private cancelSignInDeadline(): void {
    if (this.signInTimer !== null) this.env.clearTimer(this.signInTimer);
    this.signInTimer = null;
  }

  /** The service did not answer the sign-in in time: drop the socket and dial again later, as after a close. */
  private signInTimedOut(socket: RemoteSocket): void {
    this.signInTimer = null;
    if (this.socket !== socket || this.disposed || this.signedIn) return;
    this.socket = null;
    try {
      socket.close();
    } catch {
      // already closed
    }
    this.report({ state: "error", message: SIGN_IN_TIMED_OUT_MESSAGE });
    this.scheduleReconnect();
  }

  private scheduleReconnect(): void {
    if (this.disposed || this.reconnectTimer !== null) return;
    this.reconnectTimer = this.env.setTimer(() => {
      this.reconnectTimer = null;
      this.connect();
    }, RECONNECT_DELAY_MS);
  }

  private send(frame: Frame): void {
    const socket = this.socket;
    if (!socket) return;
    try {
      socket.send(JSON.stringify(frame));
    } catch {
      // a frame lost on a closing socket is repeated after the reconnect
    }
  }

  private sendAuth(url: string): void {
    const config = effectiveRemoteAgentConfig(this.options.config);
    const { deviceId } = this.options;
    if (this.authMode === "register") {
      this.send({
        type: FRAME.authRegister,
        role: "pc",
        username: config.username.trim(),
        password: config.password,
        deviceId,
        deviceName: config.deviceName,
        accountType: config.accountType,
        companyName: config.accountType === "personal" ? "" : config.companyName,
        email: config.email,
        emailCode: this.options.registrationEmailCode.trim(),
        phone: config.phone,
      });
      return;
    }
    const frame: Frame = {
      type: "auth",
      role: "pc",
      username: config.username.trim(),
      password: config.password,
      deviceId,
      deviceName: config.deviceName,
    };
    const token = readDeviceTrustToken(url, config.username, deviceId, this.env.storage);
    if (token) frame.deviceTrustToken = token;
    const code = this.options.loginEmailCode.trim();
    if (code) frame.emailCode = code;
    this.send(frame);
  }

  private async receive(frame: Frame, url: string): Promise<void> {
    switch (frame.type) {
      case FRAME.authOk:
        return this.onAuthOk(frame, url);
      case FRAME.authEmailCodeRequired:
        return this.onEmailCodeRequired(frame, url);
      case "pc.command":
        return this.onCommand(frame);
      case "pc.command_cancel":
        return this.onCommandCancel(frame);
      case "pc.model_config.get":
        return this.onModelConfigGet(frame);
      case "pc.model_config.update":
        return this.onModelConfigUpdate(frame);
      case "profile.state":
        return this.onProfileState(frame);
      case "error":
        return this.onError(frame);
      default:
        return;
    }
  }

  private onAuthOk(frame: Frame, url: string): void {
    this.cancelSignInDeadline();
    const config = effectiveRemoteAgentConfig(this.options.config);
    const token = readText(frame, "deviceTrustToken");
    if (token) {
      writeDeviceTrustToken(url, config.username, this.options.deviceId, token, this.env.storage);
      this.options.onDeviceTrustTokenChange?.(token);
    }
    this.signedIn = true;
    const registered = frame.registered === true;
    this.report({
      state: "connected",
      message: registered ? "Remote Agent registered" : "Remote Agent connected",
      accountLevel: accountLevel(readText(frame, "accountLevel")),
    });
    if (registered) {
      this.authMode = "login";
      this.options.onRegistered?.();
    }
    this.options.onLoginEmailCodeAccepted?.();
    this.registerWorkspaces();
    if (this.profileSyncSupported) this.send({ type: "profile.get" });
  }

  private onEmailCodeRequired(frame: Frame, url: string): void {
    this.cancelSignInDeadline();
    const config = effectiveRemoteAgentConfig(this.options.config);
    writeDeviceTrustToken(url, config.username, this.options.deviceId, "", this.env.storage);
    this.options.onDeviceTrustTokenChange?.("");
    this.options.onLoginEmailCodeRequired?.({
      email: readText(frame, "email"),
      expiresInSeconds: readNumber(frame, "expiresInSeconds"),
      resendAfterSeconds: readNumber(frame, "resendAfterSeconds"),
      serverTime: readNumber(frame, "serverTime") || this.env.now(),
    });
    this.report({ state: "error", message: "Remote Agent login verification required", code: "login_email_code_required" });
    this.dispose();
  }

  private async onCommand(frame: Frame): Promise<void> {
    const command: RemoteCommand = {
      requestId: readText(frame, "requestId"),
      workspaceId: readText(frame, "workspaceId"),
      sessionId: readText(frame, "sessionId"),
      text: readText(frame, "text"),
    };
    if (!command.requestId || !command.workspaceId || !command.text) {
      this.sendCommandStatus(command.requestId, "failed", COMMAND_MISSING_FIELDS);
      return;
    }
    try {
      const reply = await this.options.onCommand(command);
      this.sendCommandStatus(command.requestId, reply.ok ? "accepted" : "failed", reply.message);
    } catch (error) {
      this.sendCommandStatus(command.requestId, "failed", errorText(error));
    }
  }

  private async onCommandCancel(frame: Frame): Promise<void> {
    const cancel: RemoteCommandCancel = {
      requestId: readText(frame, "requestId"),
      workspaceId: readText(frame, "workspaceId"),
      sessionId: readText(frame, "sessionId"),
    };
    const handler = this.options.onCommandCancel;
    if (!cancel.requestId || !cancel.workspaceId || !handler) {
      this.sendCommandStatus(cancel.requestId, "failed", CANCEL_UNAVAILABLE);
      return;
    }
    try {
      const reply = await handler(cancel);
      this.sendCommandStatus(cancel.requestId, reply.ok ? "cancelled" : "failed", reply.message);
    } catch (error) {
      this.sendCommandStatus(cancel.requestId, "failed", errorText(error));
    }
  }

  private onModelConfigGet(frame: Frame): void {
    const requestId = readText(frame, "requestId");
    const workspaceId = readText(frame, "workspaceId");
    const config = this.options.getModelConfig();
    if (!requestId || !workspaceId || config === null) {
      this.send({ type: "pc.model_config.result", requestId, workspaceId, ok: false, message: MODEL_CONFIG_UNAVAILABLE, config });
      return;
    }
    this.send({ type: "pc.model_config.state", requestId, workspaceId, config });
  }

  private async onModelConfigUpdate(frame: Frame): Promise<void> {
    const requestId = readText(frame, "requestId");
    const workspaceId = readText(frame, "workspaceId");
    const source = typeof frame.update === "object" && frame.update !== null ? (frame.update as Frame) : {};
    const update: RemoteModelConfigUpdate = {
      revision: readText(source, "revision"),
      selectedProviderId: readText(source, "selectedProviderId"),
      selectedModelId: readText(source, "selectedModelId"),
      reasoningEffort: readText(source, "reasoningEffort"),
    };
    const handler = this.options.onModelConfigUpdate;
    const reply = (ok: boolean, message: string, config: RemoteModelConfigState | null) =>
      this.send({ type: "pc.model_config.result", requestId, workspaceId, ok, message, config });
    if (!isRemoteReasoningEffort(update.reasoningEffort) || !update.selectedProviderId || !update.selectedModelId || !handler) {
      reply(false, MODEL_CONFIG_INVALID, this.options.getModelConfig());
      return;
    }
    try {
      const result = await handler(update, workspaceId);
      reply(result.ok, result.message, result.config);
    } catch (error) {
      reply(false, errorText(error), this.options.getModelConfig());
    }
  }

  private onProfileState(frame: Frame): void {
    const profile = readProfile(frame.profile);
    const first = this.remoteProfile === null;
    this.remoteProfile = profile;
    const local = this.options.getProfile();
    const sameAvatar = (other: UserProfile | null) => (other?.avatarDataUrl ?? "") === (profile.avatarDataUrl ?? "");
    if (first) {
      this.options.onProfileState?.(profile);
      if (local && local.updatedAt > profile.updatedAt && !sameAvatar(local)) this.pushProfile(local);
      return;
    }
    if (this.pendingProfile === null) {
      this.options.onProfileState?.(profile);
    } else if (sameAvatar(this.pendingProfile)) {
      this.pendingProfile = null;
      this.options.onProfileState?.(profile);
    } else {
      this.pushProfile(this.pendingProfile);
    }
  }

  private pushProfile(profile: UserProfile): void {
    if (!this.profileSyncSupported) return;
    this.pendingProfile = profile;
    const body: Frame = { updatedAt: profile.updatedAt };
    if (profile.avatarDataUrl) body.avatarDataUrl = profile.avatarDataUrl;
    this.send({ type: "profile.update", profile: body, baseUpdatedAt: this.remoteProfile?.updatedAt ?? 0 });
  }

  private onError(frame: Frame): void {
    const message = readText(frame, "message");
    if (PROFILE_UNSUPPORTED_ERRORS.has(message)) {
      this.profileSyncSupported = false;
      this.pendingProfile = null;
      return;
    }
    const code = readText(frame, "code");
    const status: RemoteAgentStatus = { state: "error", message: message || "Remote Agent broker error" };
    if (code) status.code = code;
    this.report(status);
    if (!this.signedIn && TERMINAL_AUTH_CODES.has(code)) this.dispose();
  }
}

export class RemoteAgentBrokerError extends Error {
  readonly code: string;
  readonly resendAfterSeconds: number;
  constructor(code: string, message: string, resendAfterSeconds: number) {
    super(message);
    this.name = "RemoteAgentBrokerError";
    this.code = code;
    this.resendAfterSeconds = resendAfterSeconds;
  }
}

export type EmailCodeSent = { expiresInSeconds: number; resendAfterSeconds: number; serverTime: number };

/** Asks the service for a registration code on a short-lived socket of its own; the first outcome counts. */
export function requestRemoteAgentRegisterEmailCode(
  config: RemoteAgentConfig,
  environment: RemoteEnvironment = browserRemoteEnvironment(),
): Promise<EmailCodeSent> {
  return new Promise((resolve, reject) => {
    const url = normalizeRemoteAgentUrl(effectiveRemoteAgentConfig(config).serverUrl);
    if (url === null) {
      reject(new RemoteAgentBrokerError(INSECURE_ADDRESS_CODE, INSECURE_ADDRESS_MESSAGE, 0));
      return;
    }
    let settled = false;
    let socket: RemoteSocket | null = null;
    const finish = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      environment.clearTimer(timer);
      try {
        socket?.close();
      } catch {
        // already closed
      }
      outcome();
    };
    const timer = environment.setTimer(
      () => finish(() => reject(new Error("Remote Agent verification request timed out"))),
      EMAIL_CODE_REQUEST_TIMEOUT_MS,
    );
    try {
      socket = environment.createSocket(url);
    } catch (error) {
      finish(() => reject(error instanceof Error ? error : new Error(errorText(error))));
      return;
    }
    const opened = socket;
    opened.onopen = () => opened.send(JSON.stringify({ type: FRAME.authRegisterEmailCode, role: "pc", email: config.email.trim() }));
    opened.onmessage = (event) => {
      const frame = parseFrame(event.data);
      if (frame?.type === FRAME.authRegisterEmailCodeOk) {
        finish(() =>
          resolve({
            expiresInSeconds: readNumber(frame, "expiresInSeconds"),
            resendAfterSeconds: readNumber(frame, "resendAfterSeconds"),
            serverTime: readNumber(frame, "serverTime"),
          }),
        );
      } else if (frame?.type === "error") {
        const error = new RemoteAgentBrokerError(
          readText(frame, "code"),
          readText(frame, "message") || "Remote Agent broker error",
          readNumber(frame, "resendAfterSeconds"),
        );
        finish(() => reject(error));
      }
    };
    opened.onerror = () => finish(() => reject(new Error("Remote Agent connection failed")));
    opened.onclose = () => finish(() => reject(new Error("Remote Agent disconnected")));
  });
}

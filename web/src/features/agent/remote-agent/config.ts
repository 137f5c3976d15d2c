// The remote-agent configuration as the page stores it, the service
// addresses derived from it, and the device identity and trust tokens.
//
// The password is never written anywhere: it lives in this module for the
// program's life. A record stored by an older build that still holds one is
// read once into memory and rewritten without it, so after a restart the
// user signs in again.
import {
  BUILTIN_REMOTE_AGENT_URL,
  DEFAULT_REMOTE_AGENT_COMPANY,
  FORMER_REMOTE_AGENT_URLS,
} from "./buildValues";

export const REMOTE_AGENT_CONFIG_KEY = "brackwen.remoteAgent";
export const REMOTE_AGENT_DEVICE_ID_KEY = "brackwen.remoteAgentDeviceId";
export const REMOTE_AGENT_TRUST_TOKENS_KEY = "brackwen.remoteAgentDeviceTrustTokens";
export const DEFAULT_REMOTE_DEVICE_NAME = "Brackwen PC";

/** The status message of an address that would carry the password in the clear. */
export const INSECURE_ADDRESS_MESSAGE = "Remote Agent address must use wss:// (ws:// only on this computer)";
export const INSECURE_ADDRESS_CODE = "insecure_address";
/** The status of a service the page policy of this start does not admit yet. */
export const RESTART_REQUIRED_MESSAGE = "Restart Brackwen to connect to this Remote Agent address";
export const RESTART_REQUIRED_CODE = "restart_required";

export type RemoteAccountType = "personal" | "company";

export type RemoteAgentConfig = {
  enabled: boolean;
  useCustomServer: boolean;
  serverUrl: string;
  accountType: RemoteAccountType;
  companyName: string;
  username: string;
  email: string;
  phone: string;
  /** Held in memory only; never part of the stored record. */
  password: string;
  deviceName: string;
};

export type KeyValueStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

/** The page's local storage, or null where there is none (storage failures are ignored everywhere). */
export function defaultStorage(): KeyValueStorage | null {
  try {
    return typeof window !== "undefined" && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

function readItem(storage: KeyValueStorage | null, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeItem(storage: KeyValueStorage | null, key: string, value: string | null): void {
  try {
    if (value === null) storage?.removeItem(key);
    else storage?.setItem(key, value);
  } catch {
    // A value that cannot be stored lasts for this session only.
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function isFormerBuiltinUrl(url: string): boolean {
  const trimmed = url.trim();
  return trimmed === BUILTIN_REMOTE_AGENT_URL || FORMER_REMOTE_AGENT_URLS.includes(trimmed);
}

/** The configuration a stored (or edited) record stands for. */
export function normalizeRemoteAgentConfig(value: unknown, password = ""): RemoteAgentConfig {
  const source = isRecord(value) ? value : {};
  const storedUrl = text(source.serverUrl).trim();
  const useCustomServer =
    typeof source.useCustomServer === "boolean" ? source.useCustomServer : storedUrl !== "" && !isFormerBuiltinUrl(storedUrl);
  let serverUrl = storedUrl || BUILTIN_REMOTE_AGENT_URL;
  if (!useCustomServer && isFormerBuiltinUrl(serverUrl)) serverUrl = BUILTIN_REMOTE_AGENT_URL;
  const accountType: RemoteAccountType = source.accountType === "personal" ? "personal" : "company";
  const company = text(source.companyName).trim();
  const username = text(source.username);
  const deviceName = text(source.deviceName);
  return {
    enabled: source.enabled === true,
    useCustomServer,
    serverUrl,
    accountType,
    companyName: accountType === "personal" ? "" : company || DEFAULT_REMOTE_AGENT_COMPANY,
    username: username.trim() ? username : "",
    email: text(source.email).trim(),
    phone: text(source.phone).trim(),
    password,
    deviceName: deviceName.trim() ? deviceName : DEFAULT_REMOTE_DEVICE_NAME,
  };
}

let memoryPassword = "";

function withoutPassword(record: object): Record<string, unknown> {
  const copy: Record<string, unknown> = { ...record };
  delete copy.password;
  return copy;
}

/** Forgets the in-memory password (tests, and the end of a test page). */
export function resetRemoteAgentPasswordForTests(): void {
  memoryPassword = "";
}

/** The stored configuration with the in-memory password; a stored password moves into memory. */
export function readRemoteAgentConfig(storage: KeyValueStorage | null = defaultStorage()): RemoteAgentConfig {
  const raw = readItem(storage, REMOTE_AGENT_CONFIG_KEY);
  let parsed: unknown;
  try {
    parsed = raw === null ? null : JSON.parse(raw);
  } catch {
    parsed = null;
  }
  if (isRecord(parsed) && Object.hasOwn(parsed, "password")) {
    if (!memoryPassword && typeof parsed.password === "string") memoryPassword = parsed.password;
    const rest = withoutPassword(parsed);
    writeItem(storage, REMOTE_AGENT_CONFIG_KEY, JSON.stringify(rest));
    parsed = rest;
  }
  return normalizeRemoteAgentConfig(parsed, memoryPassword);
}

/** Stores the configuration without its password, which stays in memory; returns the normalised configuration. */
export function writeRemoteAgentConfig(
  config: Partial<RemoteAgentConfig>,
  storage: KeyValueStorage | null = defaultStorage(),
): RemoteAgentConfig {
  memoryPassword = typeof config.password === "string" ? config.password : "";
  const normalized = normalizeRemoteAgentConfig(config, memoryPassword);
  writeItem(storage, REMOTE_AGENT_CONFIG_KEY, JSON.stringify(withoutPassword(normalized)));
  return normalized;
}

/** The configuration with the address the client uses: the custom one, else the built-in one. */
export function effectiveRemoteAgentConfig(config: RemoteAgentConfig): RemoteAgentConfig {
  return { ...config, serverUrl: config.useCustomServer ? config.serverUrl : BUILTIN_REMOTE_AGENT_URL };
}

export function hasRequiredRemoteAgentConfig(config: RemoteAgentConfig): boolean {
  const effective = effectiveRemoteAgentConfig(config);
  return effective.serverUrl.trim() !== "" && effective.username.trim() !== "" && effective.password !== "";
}

const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost"]);
const SCHEME = /^([a-z][a-z0-9+.-]*):\/\//i;

function isLoopbackHost(hostname: string): boolean {
  return LOOPBACK_HOSTS.has(hostname.toLowerCase());
}

/**
 * The WebSocket address of a service address: "https" becomes "wss", "http"
 * becomes "ws", a bare host gets "wss://". Plain "ws://" is accepted only for
 * this computer, so the password and trust token never cross a network in the
 * clear; any other plain or unknown-scheme address gives null. An empty
 * address means the built-in one.
 */
export function normalizeRemoteAgentUrl(value: string): string | null {
  const trimmed = value.trim() || BUILTIN_REMOTE_AGENT_URL;
  if (!trimmed) return null;
  const match = SCHEME.exec(trimmed);
  const scheme = match ? match[1].toLowerCase() : "";
  const rest = match ? trimmed.slice(match[0].length) : trimmed;
  let url: string;
  if (scheme === "https" || scheme === "wss" || scheme === "") url = `wss://${rest}`;
  else if (scheme === "http" || scheme === "ws") url = `ws://${rest}`;
  else return null;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (!parsed.hostname) return null;
  if (parsed.protocol === "ws:" && !isLoopbackHost(parsed.hostname)) return null;
  return url;
}

/** The http(s) address of a path on the service, or "" when the address is refused or unreadable. */
function serviceHttpUrl(config: RemoteAgentConfig, path: string): string {
  const normalized = normalizeRemoteAgentUrl(effectiveRemoteAgentConfig(config).serverUrl);
  if (normalized !== null) {
    try {
      const parsed = new URL(normalized);
      return `${parsed.protocol === "wss:" ? "https:" : "http:"}//${parsed.host}${path}`;
    } catch {
      // falls through to the built-in service
    }
  }
  const builtin = normalizeRemoteAgentUrl(BUILTIN_REMOTE_AGENT_URL);
  if (builtin === null || !BUILTIN_REMOTE_AGENT_URL) return "";
  const parsed = new URL(builtin);
  return `${parsed.protocol === "wss:" ? "https:" : "http:"}//${parsed.host}${path}`;
}

/** The web search broker of the service: its "/search" address. */
export function webSearchBrokerUrlFromRemoteAgentConfig(config: RemoteAgentConfig): string {
  return serviceHttpUrl(config, "/search");
}

/** The feedback endpoint of the service: its "/feedback" address. */
export function feedbackUrlFromRemoteAgentConfig(config: RemoteAgentConfig): string {
  return serviceHttpUrl(config, "/feedback");
}

function randomHex(): string {
  const bytes = new Uint8Array(8);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** An id of the form prefix, "-", the time in milliseconds, "-" and random hexadecimal digits. */
export function createRemoteId(prefix: string, now: number = Date.now()): string {
  return `${prefix}-${now}-${randomHex()}`;
}

/** The id of this program start, used in workspace descriptor ids. */
export const REMOTE_AGENT_INSTANCE_ID = createRemoteId("pc-instance");

/** The stored device id, created once; a fresh unstored one when storage fails. */
export function readRemoteAgentDeviceId(storage: KeyValueStorage | null = defaultStorage()): string {
  const stored = readItem(storage, REMOTE_AGENT_DEVICE_ID_KEY);
  if (stored && stored.trim()) return stored;
  const id = createRemoteId("pc");
  writeItem(storage, REMOTE_AGENT_DEVICE_ID_KEY, id);
  return id;
}

export function trustTokenKey(serverUrl: string, username: string, deviceId: string): string {
  const address = normalizeRemoteAgentUrl(serverUrl) ?? serverUrl.trim();
  return `${address.toLowerCase()}\n${username.trim().toLowerCase()}\n${deviceId}`;
}

function readTrustTokens(storage: KeyValueStorage | null): Record<string, string> {
  try {
    const parsed: unknown = JSON.parse(readItem(storage, REMOTE_AGENT_TRUST_TOKENS_KEY) ?? "{}");
    if (!isRecord(parsed)) return {};
    const out: Record<string, string> = {};
    for (const [key, value] of Object.entries(parsed)) if (typeof value === "string" && value.trim()) out[key] = value;
    return out;
  } catch {
    return {};
  }
}

export function readDeviceTrustToken(
  serverUrl: string,
  username: string,
  deviceId: string,
  storage: KeyValueStorage | null = defaultStorage(),
): string {
  return readTrustTokens(storage)[trustTokenKey(serverUrl, username, deviceId)] ?? "";
}

/** Stores a trust token, or deletes it when `token` is blank. */
export function writeDeviceTrustToken(
  serverUrl: string,
  username: string,
  deviceId: string,
  token: string,
  storage: KeyValueStorage | null = defaultStorage(),
): void {
  const tokens = readTrustTokens(storage);
  const key = trustTokenKey(serverUrl, username, deviceId);
  if (token.trim()) tokens[key] = token;
  else delete tokens[key];
  writeItem(storage, REMOTE_AGENT_TRUST_TOKENS_KEY, JSON.stringify(tokens));
}

// Deployment values of the remote-agent service baked into the page by the
// web build (vite.config.ts, cmake/BrackwenWeb.cmake). All are empty unless a
// build sets them, so a plain build has no service to sign in to.
declare const __BRACKWEN_REMOTE_AGENT_URL__: string;
declare const __BRACKWEN_REMOTE_AGENT_FORMER_URLS__: string;
declare const __BRACKWEN_REMOTE_AGENT_COMPANY__: string;

const buildValue = (value: unknown): string => (typeof value === "string" ? value : "");

/** The built-in service address (a "wss://…/ws" endpoint), empty when the build has none. */
export const BUILTIN_REMOTE_AGENT_URL = buildValue(
  typeof __BRACKWEN_REMOTE_AGENT_URL__ === "undefined" ? "" : __BRACKWEN_REMOTE_AGENT_URL__,
);

/** The loopback development address, always a former built-in address. */
export const LOCAL_DEVELOPMENT_REMOTE_AGENT_URL = "ws://127.0.0.1:8787/ws";

/** Addresses that once were built in: the build's list (comma-separated), the built-in one and the loopback one. */
export const FORMER_REMOTE_AGENT_URLS: readonly string[] = [
  ...buildValue(typeof __BRACKWEN_REMOTE_AGENT_FORMER_URLS__ === "undefined" ? "" : __BRACKWEN_REMOTE_AGENT_FORMER_URLS__)
    .split(",")
    .map((url) => url.trim())
    .filter((url) => url.length > 0),
  ...(BUILTIN_REMOTE_AGENT_URL ? [BUILTIN_REMOTE_AGENT_URL] : []),
  LOCAL_DEVELOPMENT_REMOTE_AGENT_URL,
];

export const DEFAULT_REMOTE_AGENT_COMPANY = buildValue(
  typeof __BRACKWEN_REMOTE_AGENT_COMPANY__ === "undefined" ? "" : __BRACKWEN_REMOTE_AGENT_COMPANY__,
);

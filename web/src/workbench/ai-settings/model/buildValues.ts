// Deployment values baked into the page by the web build (see vite.config.ts
// and cmake/BrackwenWeb.cmake). The default key is empty unless a build sets
// one; no key is ever written in the sources.
declare const __BRACKWEN_DEFAULT_AI_BASE_URL__: string;
declare const __BRACKWEN_DEFAULT_AI_API_KEY__: string;
declare const __BRACKWEN_DEEPSEEK_API_BASE_URL__: string;

const buildValue = (value: unknown): string => (typeof value === "string" ? value : "");

/** The built-in provider's endpoint; the backend's built-in settings use the same value. */
export const DEFAULT_AI_BASE_URL = buildValue(
  typeof __BRACKWEN_DEFAULT_AI_BASE_URL__ === "undefined" ? "" : __BRACKWEN_DEFAULT_AI_BASE_URL__,
);
/** The built-in provider's key: empty unless the build sets one. */
export const DEFAULT_AI_API_KEY = buildValue(
  typeof __BRACKWEN_DEFAULT_AI_API_KEY__ === "undefined" ? "" : __BRACKWEN_DEFAULT_AI_API_KEY__,
);
/** Base URL of new providers and placeholder of the base URL field. */
export const DEEPSEEK_API_BASE_URL = buildValue(
  typeof __BRACKWEN_DEEPSEEK_API_BASE_URL__ === "undefined" ? "" : __BRACKWEN_DEEPSEEK_API_BASE_URL__,
);

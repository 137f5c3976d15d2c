// The one way the interface reaches the backend: the host installs a frozen
// `__BRACKWEN__` object on the page (the desktop host through its script
// relay, the test host over a WebSocket, Vitest with a memory transport).

export type Unlisten = () => void;

export type BrackwenHostBridge = {
  readonly label: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** `invoke` with the arguments given as the text of a JSON object, sent as it is. */
  invokeText?(command: string, argsText: string): Promise<unknown>;
  listen(eventName: string, handler: (payload: unknown) => void): Unlisten | Promise<Unlisten>;
  /** False where the window system ignores client window positions. */
  readonly canPlaceWindows?: boolean;
};

declare global {
  interface Window {
    __BRACKWEN__?: BrackwenHostBridge;
  }
}

export const DESKTOP_RUNTIME_UNAVAILABLE = "Desktop runtime is not available";

export function hostBridge(): BrackwenHostBridge | null {
  if (typeof window === "undefined") return null;
  return window.__BRACKWEN__ ?? null;
}

export function isDesktopRuntime(): boolean {
  return hostBridge() !== null;
}

/** The address of a reply the host sent as bytes: raw bytes, or JSON text too large for the delivery script. */
function replyAddress(value: unknown): { kind: "$bytes" | "$json"; url: string } | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const keys = Object.keys(value);
  if (keys.length !== 1 || (keys[0] !== "$bytes" && keys[0] !== "$json")) return null;
  const kind = keys[0];
  const url = (value as Record<string, unknown>)[kind];
  return typeof url === "string" ? { kind, url } : null;
}

/**
 * Calls one backend command. Resolves with its JSON result (a bytes reply
 * arrives as an ArrayBuffer; a large JSON reply, fetched as bytes, as the
 * value it holds); rejects with the backend's error text as it is.
 */
export async function invokeCommand<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = hostBridge();
  if (!bridge) throw new Error(DESKTOP_RUNTIME_UNAVAILABLE);
  return readReply<T>(args === undefined ? await bridge.invoke(name) : await bridge.invoke(name, args));
}

/**
 * `invokeCommand` with the arguments already written as the text of a JSON
 * object: a host bridge that takes the text sends it without reading it
 * again; another gets the object it holds.
 */
export async function invokeCommandWithArgsText<T = unknown>(name: string, argsText: string): Promise<T> {
  const bridge = hostBridge();
  if (!bridge) throw new Error(DESKTOP_RUNTIME_UNAVAILABLE);
  if (typeof bridge.invokeText === "function") return readReply<T>(await bridge.invokeText(name, argsText));
  return readReply<T>(await bridge.invoke(name, JSON.parse(argsText) as Record<string, unknown>));
}

async function readReply<T>(reply: unknown): Promise<T> {
  const address = replyAddress(reply);
  if (address !== null) {
    const response = await fetch(address.url);
    if (!response.ok) throw `Unable to fetch command reply: HTTP ${response.status}`;
    return (address.kind === "$json" ? await response.json() : await response.arrayBuffer()) as T;
  }
  return reply as T;
}

/**
 * Subscribes to a host event; null outside the runtime or when subscribing
 * fails. The returned function stops listening (also before a pending
 * subscription has settled).
 */
export function listenHostEvent(eventName: string, handler: (payload: unknown) => void): Unlisten | null {
  const bridge = hostBridge();
  if (!bridge) return null;
  // The hosts hand each handler {event, payload}; the handlers here take the payload.
  const deliver = (received: unknown) => {
    const wrapped =
      typeof received === "object" &&
      received !== null &&
      (received as { event?: unknown }).event === eventName &&
      "payload" in received;
    handler(wrapped ? (received as { payload: unknown }).payload : received);
  };
  let result: Unlisten | Promise<Unlisten>;
  try {
    result = bridge.listen(eventName, deliver);
  } catch {
    return null;
  }
  if (typeof result === "function") return result;
  let stopped = false;
  let stop: Unlisten | null = null;
  result.then(
    (unlisten) => {
      if (stopped) unlisten();
      else stop = unlisten;
    },
    () => undefined,
  );
  return () => {
    stopped = true;
    stop?.();
  };
}

// Guarded access to the web view's local and session storage. Storage can be
// missing, disabled or full; an unreadable value counts as absent and a failed
// write is dropped, so no preference can leave a blank window at start-up;
// writers that must know (drafts) read the returned flag.

type StorageKind = "local" | "session";

function storageArea(kind: StorageKind): Storage | null {
  try {
    if (typeof window === "undefined") return null;
    return kind === "local" ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readStoredText(key: string, kind: StorageKind = "local"): string | null {
  try {
    return storageArea(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Whether the value was stored; a full or disabled storage drops the write. */
export function writeStoredText(key: string, value: string, kind: StorageKind = "local"): boolean {
  try {
    const area = storageArea(kind);
    if (!area) return false;
    area.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStoredValue(key: string, kind: StorageKind = "local"): void {
  try {
    storageArea(kind)?.removeItem(key);
  } catch {
    // Nothing to do: the value stays, which reads the same as before.
  }
}

/** The parsed JSON value under `key`, or undefined when absent or unparsable. */
export function readStoredJson(key: string, kind: StorageKind = "local"): unknown {
  const text = readStoredText(key, kind);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function writeStoredJson(key: string, value: unknown, kind: StorageKind = "local"): boolean {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return false;
  }
  return writeStoredText(key, text, kind);
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

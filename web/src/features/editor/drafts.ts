// Unsaved texts kept across restarts. Changes are queued and written together
// a moment after the first; the stored drafts share local storage with every
// other preference, so they stay within a character budget and a draft that
// does not fit is left out (the caller tells the user once per file).
import { isPlainObject, readStoredJson, writeStoredJson } from "../../shared/storage";
import { rewritePathUnder } from "../../shared/paths";
import { normalizeTextEncoding, type TextEncoding } from "./tabs";

export const DRAFTS_STORAGE_KEY = "brackwen.drafts";
export const DRAFT_WRITE_DEBOUNCE_MS = 350;
/** Characters all drafts may take together, well inside the origin's storage quota. */
export const DRAFT_BUDGET_CHARACTERS = 2_000_000;

export type Draft = { path: string; content: string; encoding: TextEncoding; updatedAt: number };
export type DraftMap = Record<string, Draft>;

/** The stored drafts; entries with a bad shape or encoding are dropped. */
export function readDrafts(): DraftMap {
  const value = readStoredJson(DRAFTS_STORAGE_KEY);
  const drafts: DraftMap = {};
  if (!isPlainObject(value)) return drafts;
  for (const [key, entry] of Object.entries(value)) {
    if (!isPlainObject(entry) || typeof entry.content !== "string") continue;
    const encoding = normalizeTextEncoding(entry.encoding);
    if (!encoding) continue;
    const path = typeof entry.path === "string" && entry.path.length > 0 ? entry.path : key;
    const updatedAt = typeof entry.updatedAt === "number" && Number.isFinite(entry.updatedAt) ? entry.updatedAt : 0;
    drafts[key] = { path, content: entry.content, encoding, updatedAt };
  }
  return drafts;
}

/** A draft worth offering: newer than the file on disk and different from it. */
export function newerDraft(drafts: DraftMap, path: string, modifiedMs: number, diskText: string): Draft | null {
  const draft = drafts[path];
  return draft && draft.updatedAt > modifiedMs && draft.content !== diskText ? draft : null;
}

/** Drafts under `from` moved to the same place under `to`. */
export function moveDraftsUnder(drafts: DraftMap, from: string, to: string): DraftMap {
  const next: DraftMap = {};
  for (const [key, draft] of Object.entries(drafts)) {
    const moved = rewritePathUnder(key, from, to);
    if (moved === null) next[key] = draft;
    else next[moved] = { ...draft, path: moved };
  }
  return next;
}

export type DraftWriterOptions = {
  /** Called once per path and writer when a draft could not be stored. */
  onNotStored?: (path: string) => void;
  now?: () => number;
};

export type DraftWriter = {
  /** Queues a draft of the text, or its removal when `content` is null. */
  queue(path: string, content: string | null, encoding: TextEncoding): void;
  /** Removes the drafts under a path now (a deleted folder takes its files' drafts along). */
  removeUnder(path: string): void;
  remove(path: string): void;
  moveUnder(from: string, to: string): void;
  /** Writes what is queued now. */
  flush(): void;
  /** The current drafts, queued changes included. */
  read(): DraftMap;
  /** Replaces the listener of drafts that could not be stored. */
  setNotStoredListener(listener: (path: string) => void): void;
  dispose(): void;
};

export function createDraftWriter(options: DraftWriterOptions = {}): DraftWriter {
  const now = options.now ?? Date.now;
  const pending = new Map<string, Draft | null>();
  const reported = new Set<string>();
  let notStored = options.onNotStored;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const merged = (): DraftMap => {
    const drafts = readDrafts();
    for (const [path, draft] of pending) {
      if (draft) drafts[path] = draft;
      else delete drafts[path];
    }
    return drafts;
  };

  const report = (path: string) => {
    if (reported.has(path)) return;
    reported.add(path);
    notStored?.(path);
  };

  const write = (drafts: DraftMap, fresh: ReadonlySet<string>) => {
    // Drafts already stored keep their place; new ones join while they fit.
    let total = 0;
    for (const [path, draft] of Object.entries(drafts)) if (!fresh.has(path)) total += draft.content.length;
    const left: string[] = [];
    for (const path of fresh) {
      const draft = drafts[path];
      if (!draft) continue;
      if (total + draft.content.length > DRAFT_BUDGET_CHARACTERS) {
        delete drafts[path];
        left.push(path);
      } else {
        total += draft.content.length;
      }
    }
    if (!writeStoredJson(DRAFTS_STORAGE_KEY, drafts)) {
      for (const path of fresh) if (drafts[path]) left.push(path);
    }
    for (const path of left) report(path);
  };

  const flush = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (pending.size === 0) return;
    const fresh = new Set([...pending].filter(([, draft]) => draft !== null).map(([path]) => path));
    const drafts = merged();
    pending.clear();
    write(drafts, fresh);
  };

  const schedule = () => {
    if (timer === null) timer = setTimeout(flush, DRAFT_WRITE_DEBOUNCE_MS);
  };

  const rewrite = (change: (drafts: DraftMap) => DraftMap) => {
    flush();
    const before = readDrafts();
    const after = change(before);
    if (JSON.stringify(after) !== JSON.stringify(before)) writeStoredJson(DRAFTS_STORAGE_KEY, after);
  };

  return {
    queue(path, content, encoding) {
      pending.set(path, content === null ? null : { path, content, encoding, updatedAt: now() });
      schedule();
    },
    remove(path) {
      pending.delete(path);
      rewrite((drafts) => {
        const next = { ...drafts };
        delete next[path];
        return next;
      });
    },
    removeUnder(path) {
      for (const key of [...pending.keys()]) if (rewritePathUnder(key, path, path) !== null) pending.delete(key);
      rewrite((drafts) =>
        Object.fromEntries(Object.entries(drafts).filter(([key]) => rewritePathUnder(key, path, path) === null)),
      );
    },
    moveUnder(from, to) {
      rewrite((drafts) => moveDraftsUnder(drafts, from, to));
    },
    flush,
    read: merged,
    setNotStoredListener(listener) {
      notStored = listener;
    },
    dispose() {
      flush();
    },
  };
}

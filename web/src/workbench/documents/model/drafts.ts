// Unsaved texts kept across restarts. Changes are queued and written together
// a moment after the first; the stored drafts share local storage with every
// other preference, so they stay within a character budget and a draft that
// does not fit is left out (the caller tells the user once per file).
//
// A flush writes only the drafts that changed, and of a large one only what
// changed: each draft's text is a storage value of its own, and the edits
// made since it was written go to a short log beside it (each a cut and an
// insertion), until the log grows past a few pages and the text is written
// whole again. A small index lists the drafts in order with their encoding,
// time and length, so the budget is counted without reading any text. The
// former layout, one JSON map of every draft under DRAFTS_STORAGE_KEY, is
// moved over once, and its value removed only after every draft it held is
// stored the new way.
import { readStoredJson, readStoredText, removeStoredValue, writeStoredJson, writeStoredText, isPlainObject } from "../../../platform/storage";
import { rewritePathUnder } from "../../../shared/model/paths";
import { normalizeTextEncoding, type TextEncoding } from "./tabs";

/** The former layout: one JSON object from path to draft. Read only to move it over. */
export const DRAFTS_STORAGE_KEY = "brackwen.drafts";
/** The list of stored drafts, in order, without their texts. */
export const DRAFT_INDEX_STORAGE_KEY = "brackwen.draftIndex";
/** Followed by a draft's key, the storage key of its text as last written whole. */
export const DRAFT_TEXT_KEY_PREFIX = "brackwen.draftText:";
/** Followed by a draft's key, the storage key of the edits made to that text since. */
export const DRAFT_EDITS_KEY_PREFIX = "brackwen.draftEdits:";
/** Characters an edit log may hold before the text is written whole again. */
export const DRAFT_EDIT_LOG_CHARACTERS = 64 * 1024;
export const DRAFT_WRITE_DEBOUNCE_MS = 350;
/** Characters all drafts may take together, well inside the origin's storage quota. */
export const DRAFT_BUDGET_CHARACTERS = 2_000_000;

export type Draft = { path: string; content: string; encoding: TextEncoding; updatedAt: number };
export type DraftMap = Record<string, Draft>;

/** One draft as the index holds it: everything but the text, and the text's length. */
type IndexEntry = { key: string; path: string; encoding: TextEncoding; updatedAt: number; length: number };

/** One edit: at `start`, `removed` characters give way to `inserted`. */
type Edit = [start: number, removed: number, inserted: string];

/** What a writer knows it stored for one draft: the text, the edits since it was written whole, their size. */
type StoredText = { text: string; edits: Edit[]; logCharacters: number; updatedAt: number };

const textKey = (key: string) => DRAFT_TEXT_KEY_PREFIX + key;
const editsKey = (key: string) => DRAFT_EDITS_KEY_PREFIX + key;

/** The edits applied in order; null when one does not fit the text (a log from another text). */
function applyEdits(text: string, edits: unknown): string | null {
  if (!Array.isArray(edits)) return null;
  for (const edit of edits) {
    if (!Array.isArray(edit) || edit.length !== 3) return null;
    const [start, removed, inserted] = edit as unknown[];
    if (!Number.isInteger(start) || !Number.isInteger(removed) || typeof inserted !== "string") return null;
    const from = start as number;
    const to = from + (removed as number);
    if (from < 0 || to < from || to > text.length) return null;
    text = text.slice(0, from) + inserted + text.slice(to);
  }
  return text;
}

/** The stored text of a draft with its logged edits applied; null when it is missing or they disagree. */
function readDraftText(key: string): string | null {
  const text = readStoredText(textKey(key));
  if (text === null) return null;
  const edits = readStoredText(editsKey(key));
  return edits === null ? text : applyEdits(text, readStoredJson(editsKey(key)));
}

/** The length of the longest common start of `a` and `b`, found by halving with native comparisons. */
function commonStart(a: string, b: string): number {
  let low = 0;
  let high = Math.min(a.length, b.length);
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (a.slice(low, mid) === b.slice(low, mid)) low = mid;
    else high = mid - 1;
  }
  return low;
}

/** The length of the longest common end of `a` and `b`, at most `limit`. */
function commonEnd(a: string, b: string, limit: number): number {
  let low = 0;
  let high = limit;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (a.slice(a.length - mid, a.length - low) === b.slice(b.length - mid, b.length - low)) low = mid;
    else high = mid - 1;
  }
  return low;
}

/** The one edit that turns `before` into `after`. */
function editBetween(before: string, after: string): Edit {
  const start = commonStart(before, after);
  const end = commonEnd(before, after, Math.min(before.length, after.length) - start);
  return [start, before.length - start - end, after.slice(start, after.length - end)];
}

/**
 * Stores a draft's text: as one more logged edit when this writer knows the
 * stored text and the log has room, else whole (the log goes first, so an
 * interrupted write leaves an earlier text of the draft, never a mixture).
 * False when storage refused it; what was stored then stays as it was.
 */
function storeDraftText(key: string, content: string, updatedAt: number, known: Map<string, StoredText>): boolean {
  const stored = known.get(key);
  if (stored) {
    const edit = editBetween(stored.text, content);
    const logCharacters = stored.logCharacters + edit[2].length + 32;
    if (edit[1] === 0 && edit[2] === "") {
      known.set(key, { ...stored, updatedAt });
      return true;
    }
    if (logCharacters <= DRAFT_EDIT_LOG_CHARACTERS) {
      const edits = [...stored.edits, edit];
      if (!writeStoredJson(editsKey(key), edits)) return false;
      known.set(key, { text: content, edits, logCharacters, updatedAt });
      return true;
    }
  }
  removeStoredValue(editsKey(key));
  if (!writeStoredText(textKey(key), content)) {
    known.delete(key);
    return false;
  }
  known.set(key, { text: content, edits: [], logCharacters: 0, updatedAt });
  return true;
}

function removeDraftText(key: string, known: Map<string, StoredText>): void {
  known.delete(key);
  removeStoredValue(editsKey(key));
  removeStoredValue(textKey(key));
}

function readEntryFields(key: string, entry: Record<string, unknown>): Omit<Draft, "content"> | null {
  const encoding = normalizeTextEncoding(entry.encoding);
  if (!encoding) return null;
  const path = typeof entry.path === "string" && entry.path.length > 0 ? entry.path : key;
  const updatedAt = typeof entry.updatedAt === "number" && Number.isFinite(entry.updatedAt) ? entry.updatedAt : 0;
  return { path, encoding, updatedAt };
}

/** The drafts of the former layout; entries with a bad shape or encoding are dropped. Null when there is none. */
function readLegacyDrafts(): DraftMap | null {
  if (readStoredText(DRAFTS_STORAGE_KEY) === null) return null;
  const value = readStoredJson(DRAFTS_STORAGE_KEY);
  const drafts: DraftMap = {};
  if (!isPlainObject(value)) return drafts;
  for (const [key, entry] of Object.entries(value)) {
    if (!isPlainObject(entry) || typeof entry.content !== "string") continue;
    const fields = readEntryFields(key, entry);
    if (fields) drafts[key] = { ...fields, content: entry.content };
  }
  return drafts;
}

/** The index in order; entries with a bad shape, or repeating a key, are dropped. */
function readIndex(): IndexEntry[] {
  const value = readStoredJson(DRAFT_INDEX_STORAGE_KEY);
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const entries: IndexEntry[] = [];
  for (const entry of value) {
    if (!isPlainObject(entry) || typeof entry.key !== "string" || seen.has(entry.key)) continue;
    const fields = readEntryFields(entry.key, entry);
    const length = typeof entry.length === "number" && Number.isInteger(entry.length) && entry.length >= 0 ? entry.length : 0;
    if (!fields) continue;
    seen.add(entry.key);
    entries.push({ key: entry.key, ...fields, length });
  }
  return entries;
}

function writeIndex(entries: IndexEntry[]): boolean {
  if (entries.length > 0) return writeStoredJson(DRAFT_INDEX_STORAGE_KEY, entries);
  removeStoredValue(DRAFT_INDEX_STORAGE_KEY);
  return true;
}

const entryOf = (key: string, draft: Draft): IndexEntry => ({
  key,
  path: draft.path,
  encoding: draft.encoding,
  updatedAt: draft.updatedAt,
  length: draft.content.length,
});

/**
 * Moves the former layout over: every draft it holds that the index lacks is
 * stored the new way, and only then is its value removed. When storage is too
 * full to take them all, the value stays (and is tried again next time);
 * the drafts read from both meanwhile.
 */
function migrateLegacyDrafts(): DraftMap | null {
  const legacy = readLegacyDrafts();
  if (legacy === null) return null;
  const entries = readIndex();
  const known = new Set(entries.map((entry) => entry.key));
  let complete = true;
  for (const [key, draft] of Object.entries(legacy)) {
    if (known.has(key)) continue;
    removeStoredValue(editsKey(key));
    if (!writeStoredText(textKey(key), draft.content)) {
      complete = false;
      break;
    }
    entries.push(entryOf(key, draft));
    known.add(key);
  }
  if (!writeIndex(entries)) complete = false;
  if (!complete) return legacy;
  removeStoredValue(DRAFTS_STORAGE_KEY);
  return null;
}

/** The stored drafts, in order; entries with a bad shape or encoding, or without their text, are dropped. */
export function readDrafts(): DraftMap {
  const legacy = migrateLegacyDrafts();
  const drafts: DraftMap = {};
  for (const entry of readIndex()) {
    const content = readDraftText(entry.key);
    if (content === null) continue;
    drafts[entry.key] = { path: entry.path, content, encoding: entry.encoding, updatedAt: entry.updatedAt };
  }
  // Drafts of a former layout that could not be moved over yet.
  if (legacy) for (const [key, draft] of Object.entries(legacy)) if (!(key in drafts)) drafts[key] = draft;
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

/**
 * Stores `changes` (a draft, or null for a removal, per key) over what is
 * stored, touching only the texts of those keys and the index. Returns the
 * keys whose drafts were not stored: over the budget, or refused by storage.
 */
function storeChanges(changes: ReadonlyMap<string, Draft | null>, known: Map<string, StoredText>): string[] {
  const legacy = migrateLegacyDrafts();
  const entries = readIndex();
  const position = new Map(entries.map((entry, at) => [entry.key, at]));
  // What another page changed meanwhile is written whole, not as an edit of what this writer last saw.
  for (const [key, stored] of known) {
    const at = position.get(key);
    if (at === undefined || entries[at].updatedAt !== stored.updatedAt) known.delete(key);
  }
  // Drafts already stored keep their place; new ones join while they fit.
  let total = 0;
  for (const entry of entries) if (!changes.has(entry.key)) total += entry.length;
  if (legacy) for (const [key, draft] of Object.entries(legacy)) if (!position.has(key) && !changes.has(key)) total += draft.content.length;
  const removed = new Set<string>();
  const added: string[] = [];
  const left: string[] = [];
  for (const [key, draft] of changes) {
    const at = position.get(key);
    if (draft !== null && total + draft.content.length <= DRAFT_BUDGET_CHARACTERS) {
      if (storeDraftText(key, draft.content, draft.updatedAt, known)) {
        total += draft.content.length;
        if (at === undefined) {
          position.set(key, entries.length);
          entries.push(entryOf(key, draft));
          added.push(key);
        } else {
          entries[at] = entryOf(key, draft);
        }
      } else {
        // Refused by storage: an older draft of it stays as it was.
        left.push(key);
        if (at !== undefined) total += entries[at].length;
      }
      continue;
    }
    // A removal, or a draft over the budget: no older text of it stays behind.
    if (draft !== null) left.push(key);
    if (at !== undefined) removed.add(key);
    removeDraftText(key, known);
  }
  const kept = removed.size === 0 ? entries : entries.filter((entry) => !removed.has(entry.key));
  if (!writeIndex(kept)) {
    // The stored index does not list the new texts: they go, and every draft of the flush counts as not stored.
    for (const key of added) removeDraftText(key, known);
    for (const [key, draft] of changes) if (draft !== null && !left.includes(key)) left.push(key);
  }
  // A key the former layout still holds goes from it too, so it cannot come back.
  if (legacy && [...changes.keys()].some((key) => key in legacy)) {
    const rest = Object.fromEntries(Object.entries(legacy).filter(([key]) => !changes.has(key)));
    writeStoredJson(DRAFTS_STORAGE_KEY, rest);
  }
  return left;
}

export function createDraftWriter(options: DraftWriterOptions = {}): DraftWriter {
  const now = options.now ?? Date.now;
  const pending = new Map<string, Draft | null>();
  const reported = new Set<string>();
  const known = new Map<string, StoredText>();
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

  const flush = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (pending.size === 0) return;
    const changes = new Map(pending);
    pending.clear();
    for (const path of storeChanges(changes, known)) report(path);
  };

  const schedule = () => {
    if (timer === null) timer = setTimeout(flush, DRAFT_WRITE_DEBOUNCE_MS);
  };

  /** Applies a change of the whole set (a removal or a move) by storing what differs. */
  const rewrite = (change: (drafts: DraftMap) => DraftMap) => {
    flush();
    const before = readDrafts();
    const after = change(before);
    const changes = new Map<string, Draft | null>();
    for (const key of Object.keys(before)) if (!(key in after)) changes.set(key, null);
    for (const [key, draft] of Object.entries(after)) {
      const was = before[key];
      if (!was || was.content !== draft.content || was.path !== draft.path || was.encoding !== draft.encoding || was.updatedAt !== draft.updatedAt)
        changes.set(key, draft);
    }
    if (changes.size > 0) storeChanges(changes, known);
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

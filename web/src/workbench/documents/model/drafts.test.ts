import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createDraftWriter,
  DRAFT_BUDGET_CHARACTERS,
  DRAFT_EDIT_LOG_CHARACTERS,
  DRAFT_EDITS_KEY_PREFIX,
  DRAFT_INDEX_STORAGE_KEY,
  DRAFT_TEXT_KEY_PREFIX,
  DRAFTS_STORAGE_KEY,
  newerDraft,
  readDrafts,
} from "./drafts";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
});

const stored = () => Object.keys(readDrafts());

describe("draft writes", () => {
  it("are written together 350 ms after the first queued draft", () => {
    const writer = createDraftWriter();
    writer.queue("/w/a", "one", "utf-8");
    vi.advanceTimersByTime(200);
    writer.queue("/w/b", "two", "utf-8");
    vi.advanceTimersByTime(149);
    expect(localStorage.getItem(DRAFTS_STORAGE_KEY)).toBeNull();
    vi.advanceTimersByTime(1);
    expect(stored()).toEqual(["/w/a", "/w/b"]);
  });

  it("are written at once on flush, and a queued removal takes the draft away", () => {
    const writer = createDraftWriter();
    writer.queue("/w/a", "one", "utf-8");
    writer.flush();
    expect(stored()).toEqual(["/w/a"]);
    writer.queue("/w/a", null, "utf-8");
    writer.flush();
    expect(stored()).toEqual([]);
  });

  it("remove everything under a deleted folder, not a sibling with a longer name", () => {
    const writer = createDraftWriter();
    for (const path of ["/w/d/a", "/w/d/e/b", "/w/dx/c"]) writer.queue(path, "x", "utf-8");
    writer.removeUnder("/w/d");
    expect(stored()).toEqual(["/w/dx/c"]);
  });

  it("drop stored entries with a bad encoding or shape on reading", () => {
    localStorage.setItem(
      DRAFTS_STORAGE_KEY,
      JSON.stringify({ "/a": { content: "x", encoding: "latin1" }, "/b": 3, "/c": { content: "y", encoding: "gbk", updatedAt: "z" } }),
    );
    expect(readDrafts()).toEqual({ "/c": { path: "/c", content: "y", encoding: "gbk", updatedAt: 0 } });
  });
});

describe("the draft budget", () => {
  it("leaves out a draft that does not fit and reports it once per file", () => {
    const notStored = vi.fn();
    const writer = createDraftWriter({ onNotStored: notStored });
    writer.queue("/w/small", "keep", "utf-8");
    writer.queue("/w/big", "x".repeat(DRAFT_BUDGET_CHARACTERS), "utf-8");
    writer.flush();
    expect(stored()).toEqual(["/w/small"]);
    writer.queue("/w/big", "y".repeat(DRAFT_BUDGET_CHARACTERS), "utf-8");
    writer.flush();
    expect(notStored.mock.calls).toEqual([["/w/big"]]);
    writer.queue("/w/big", "fits now", "utf-8");
    writer.flush();
    expect(stored()).toEqual(["/w/small", "/w/big"]);
  });

  it("counts a failed storage write as not stored", () => {
    const notStored = vi.fn();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const writer = createDraftWriter({ onNotStored: notStored });
    writer.queue("/w/a", "one", "utf-8");
    vi.advanceTimersByTime(350);
    expect(notStored.mock.calls).toEqual([["/w/a"]]);
  });
});

describe("newer drafts", () => {
  const drafts = { "/w/a": { path: "/w/a", content: "draft", encoding: "utf-8" as const, updatedAt: 2000 } };
  it.each([
    ["newer and different", "/w/a", 1000, "disk", true],
    ["older than the file", "/w/a", 3000, "disk", false],
    ["equal to the disk text", "/w/a", 1000, "draft", false],
    ["of another case", "/w/A", 1000, "disk", false],
  ])("is offered when %s: %s", (_name, path, modified, disk, offered) => {
    expect(newerDraft(drafts, path, modified, disk) !== null).toBe(offered);
  });
});

describe("the storage layout", () => {
  const keysWritten = () => {
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    return () => setItem.mock.calls.map(([key]) => key);
  };

  it("writes only the drafts that changed since the last flush, and of those only the edit", () => {
    const writer = createDraftWriter({ now: () => 5 });
    writer.queue("/w/a", "one", "utf-8");
    writer.queue("/w/b", "two words", "gbk");
    writer.flush();
    expect(localStorage.getItem(DRAFT_TEXT_KEY_PREFIX + "/w/b")).toBe("two words");
    const written = keysWritten();
    writer.queue("/w/b", "two short words", "gbk");
    writer.flush();
    expect(written()).toEqual([DRAFT_EDITS_KEY_PREFIX + "/w/b", DRAFT_INDEX_STORAGE_KEY]);
    expect(JSON.parse(localStorage.getItem(DRAFT_EDITS_KEY_PREFIX + "/w/b")!)).toEqual([[4, 0, "short "]]);
    writer.queue("/w/b", "two short wor", "gbk");
    writer.flush();
    expect(JSON.parse(localStorage.getItem(DRAFT_EDITS_KEY_PREFIX + "/w/b")!)).toEqual([
      [4, 0, "short "],
      [13, 2, ""],
    ]);
    expect(readDrafts()["/w/b"].content).toBe("two short wor");
    // A flush with nothing queued writes nothing.
    writer.flush();
    expect(written()).toHaveLength(4);
  });

  it("writes the text whole again once the edit log is full, and after a reload", () => {
    const writer = createDraftWriter({ now: () => 5 });
    let text = "start";
    writer.queue("/w/a", text, "utf-8");
    writer.flush();
    const chunk = "y".repeat(DRAFT_EDIT_LOG_CHARACTERS / 4);
    for (let i = 0; i < 4; i++) {
      text += chunk;
      writer.queue("/w/a", text, "utf-8");
      writer.flush();
    }
    // The fourth chunk did not fit the log: the text was written whole and the log dropped.
    expect(localStorage.getItem(DRAFT_TEXT_KEY_PREFIX + "/w/a")).toBe(text);
    expect(localStorage.getItem(DRAFT_EDITS_KEY_PREFIX + "/w/a")).toBeNull();
    // A new writer does not know what was stored, so its first flush writes whole too.
    const next = createDraftWriter({ now: () => 6 });
    next.queue("/w/a", text + "!", "utf-8");
    next.flush();
    expect(localStorage.getItem(DRAFT_TEXT_KEY_PREFIX + "/w/a")).toBe(text + "!");
  });

  it("drops a draft whose edit log does not fit its text", () => {
    const writer = createDraftWriter({ now: () => 5 });
    writer.queue("/w/a", "abc", "utf-8");
    writer.queue("/w/b", "abc", "utf-8");
    writer.flush();
    localStorage.setItem(DRAFT_EDITS_KEY_PREFIX + "/w/a", JSON.stringify([[2, 5, "x"]]));
    localStorage.setItem(DRAFT_EDITS_KEY_PREFIX + "/w/b", JSON.stringify([[1, 1, "x"], [0, 0, "z"]]));
    expect(readDrafts()).toEqual({ "/w/b": { path: "/w/b", content: "zaxc", encoding: "utf-8", updatedAt: 5 } });
  });

  it("keeps drafts across a reload: a new writer reads what the last one stored, in order", () => {
    const first = createDraftWriter({ now: () => 7 });
    first.queue("/w/b", "bee", "utf-8-bom");
    first.queue("/w/a", "ay", "gbk");
    first.queue("/w/gone", "x", "utf-8");
    first.dispose();
    first.queue("/w/gone", null, "utf-8");
    first.dispose();
    const second = createDraftWriter();
    expect(second.read()).toEqual({
      "/w/b": { path: "/w/b", content: "bee", encoding: "utf-8-bom", updatedAt: 7 },
      "/w/a": { path: "/w/a", content: "ay", encoding: "gbk", updatedAt: 7 },
    });
    expect(Object.keys(second.read())).toEqual(["/w/b", "/w/a"]);
    expect(localStorage.getItem(DRAFT_TEXT_KEY_PREFIX + "/w/gone")).toBeNull();
  });

  it("moves drafts under a renamed folder and removes the old texts", () => {
    const writer = createDraftWriter({ now: () => 1 });
    writer.queue("/w/d/a", "one", "utf-8");
    writer.queue("/w/dx/b", "two", "utf-8");
    writer.moveUnder("/w/d", "/w/e");
    expect(readDrafts()).toEqual({
      "/w/dx/b": { path: "/w/dx/b", content: "two", encoding: "utf-8", updatedAt: 1 },
      "/w/e/a": { path: "/w/e/a", content: "one", encoding: "utf-8", updatedAt: 1 },
    });
    expect(localStorage.getItem(DRAFT_TEXT_KEY_PREFIX + "/w/d/a")).toBeNull();
  });

  it("drops an index entry whose text is missing, and a repeated or malformed entry", () => {
    localStorage.setItem(
      DRAFT_INDEX_STORAGE_KEY,
      JSON.stringify([
        { key: "/a", path: "/a", encoding: "utf-8", updatedAt: 1, length: 1 },
        { key: "/a", path: "/a", encoding: "gbk", updatedAt: 2, length: 1 },
        { key: "/b", path: "/b", encoding: "utf-8", updatedAt: 1, length: 1 },
        { key: "/c", encoding: "latin1" },
        7,
      ]),
    );
    localStorage.setItem(DRAFT_TEXT_KEY_PREFIX + "/a", "A");
    expect(readDrafts()).toEqual({ "/a": { path: "/a", content: "A", encoding: "utf-8", updatedAt: 1 } });
  });
});

describe("moving the former single map over", () => {
  const legacy = {
    "/w/a": { path: "/w/a", content: "one", encoding: "utf-8", updatedAt: 3 },
    "/w/b": { path: "/w/b", content: "two", encoding: "gbk", updatedAt: 4 },
  };

  it("stores every draft the new way first, then removes the old value, once", () => {
    localStorage.setItem(DRAFTS_STORAGE_KEY, JSON.stringify(legacy));
    const order: string[] = [];
    const setItem = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      order.push(`set ${key}`);
      setItem.call(this, key, value);
    });
    const removeItem = Storage.prototype.removeItem;
    vi.spyOn(Storage.prototype, "removeItem").mockImplementation(function (this: Storage, key: string) {
      order.push(`remove ${key}`);
      removeItem.call(this, key);
    });
    expect(readDrafts()).toEqual(legacy);
    expect(order).toEqual([
      `remove ${DRAFT_EDITS_KEY_PREFIX}/w/a`,
      `set ${DRAFT_TEXT_KEY_PREFIX}/w/a`,
      `remove ${DRAFT_EDITS_KEY_PREFIX}/w/b`,
      `set ${DRAFT_TEXT_KEY_PREFIX}/w/b`,
      `set ${DRAFT_INDEX_STORAGE_KEY}`,
      `remove ${DRAFTS_STORAGE_KEY}`,
    ]);
    expect(localStorage.getItem(DRAFTS_STORAGE_KEY)).toBeNull();
    order.length = 0;
    // After a reload the drafts read the same, and nothing is moved again.
    expect(createDraftWriter().read()).toEqual(legacy);
    expect(order).toEqual([]);
  });

  it("keeps the old value while storage refuses the new layout, reads from both, and finishes later", () => {
    localStorage.setItem(DRAFTS_STORAGE_KEY, JSON.stringify(legacy));
    const setItem = Storage.prototype.setItem;
    const refuse = vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === DRAFT_TEXT_KEY_PREFIX + "/w/b") throw new DOMException("full", "QuotaExceededError");
      setItem.call(this, key, value);
    });
    expect(readDrafts()).toEqual(legacy);
    expect(localStorage.getItem(DRAFTS_STORAGE_KEY)).not.toBeNull();
    // A draft removed meanwhile leaves the old value too, so it cannot come back.
    const writer = createDraftWriter();
    writer.remove("/w/b");
    expect(Object.keys(readDrafts())).toEqual(["/w/a"]);
    refuse.mockRestore();
    expect(readDrafts()).toEqual({ "/w/a": legacy["/w/a"] });
    expect(localStorage.getItem(DRAFTS_STORAGE_KEY)).toBeNull();
  });

  it("counts the drafts still in the old value against the budget", () => {
    const big = "x".repeat(DRAFT_BUDGET_CHARACTERS - 2);
    localStorage.setItem(DRAFTS_STORAGE_KEY, JSON.stringify({ "/w/big": { content: big, encoding: "utf-8", updatedAt: 1 } }));
    const setItem = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === DRAFT_TEXT_KEY_PREFIX + "/w/big") throw new DOMException("full", "QuotaExceededError");
      setItem.call(this, key, value);
    });
    const notStored = vi.fn();
    const writer = createDraftWriter({ onNotStored: notStored });
    writer.queue("/w/small", "abc", "utf-8");
    writer.flush();
    expect(notStored.mock.calls).toEqual([["/w/small"]]);
    writer.queue("/w/small", "ab", "utf-8");
    writer.flush();
    expect(Object.keys(readDrafts())).toEqual(["/w/small", "/w/big"]);
  });
});

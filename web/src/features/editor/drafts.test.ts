import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDraftWriter, DRAFT_BUDGET_CHARACTERS, DRAFTS_STORAGE_KEY, newerDraft, readDrafts } from "./drafts";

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

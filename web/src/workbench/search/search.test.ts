import { afterEach, describe, expect, it, vi } from "vitest";
import { installMemoryBridge, type MemoryBridge } from "../../platform/bridge/memory-transport";
import type { TextSearchHit } from "../../platform/bridge/records";
import { createWorkspaceSearch, SEARCH_MAX_RESULTS } from "./search";

type Deferred = { args: Record<string, unknown> | undefined; resolve: (hits: TextSearchHit[]) => void; reject: (error: string) => void };

let memory: MemoryBridge | null = null;
afterEach(() => {
  memory?.uninstall();
  memory = null;
});

/** A search whose `search_text` answers only when the test says so. */
function setup(root: string | null = "/w") {
  const pending: Deferred[] = [];
  memory = installMemoryBridge({
    handlers: {
      search_text: (args) =>
        new Promise<TextSearchHit[]>((resolve, reject) => pending.push({ args, resolve, reject })),
    },
  });
  const setStatus = vi.fn();
  const search = createWorkspaceSearch({ root: () => root, setStatus });
  const statusKeys = () => setStatus.mock.calls.map(([status]) => (status as { key?: string; text?: string }).key ?? (status as { text?: string }).text);
  return { search, pending, statusKeys };
}

const hit = (path: string, line = 1): TextSearchHit => ({ path, line, column: 1, preview: "x" });

describe("workspace search", () => {
  it("sends the trimmed query, case-insensitive, for at most 200 hits, and reports the count", async () => {
    const { search, pending, statusKeys } = setup();
    const done = search.run("  needle  ");
    expect(search.state().loading).toBe(true);
    expect(pending[0].args).toEqual({ root: "/w", query: "needle", caseSensitive: false, maxResults: SEARCH_MAX_RESULTS });
    pending[0].resolve([hit("/w/a")]);
    await done;
    expect(search.state()).toMatchObject({ results: [hit("/w/a")], resultsQuery: "needle", loading: false });
    expect(statusKeys()).toEqual(["status.searchingWorkspace", "status.foundMatches"]);
  });

  it("shows only the last search when a new one starts while the first runs", async () => {
    const { search, pending } = setup();
    const first = search.run("one");
    search.updateQuery("two");
    const second = search.run("two");
    pending[1].resolve([hit("/w/two")]);
    pending[0].resolve([hit("/w/one")]);
    await Promise.all([first, second]);
    expect(search.state()).toMatchObject({ results: [hit("/w/two")], resultsQuery: "two", loading: false });
  });

  it("ignores the answer of a search whose field was cleared and empties the results", async () => {
    const { search, pending, statusKeys } = setup();
    search.updateQuery("needle");
    const done = search.run();
    search.updateQuery("");
    expect(search.state()).toMatchObject({ loading: false, results: [], resultsQuery: "", clearSignal: 1 });
    pending[0].resolve([hit("/w/a")]);
    await done;
    expect(search.state().results).toEqual([]);
    expect(statusKeys()).toEqual(["status.searchingWorkspace"]);
  });

  it.each([
    ["a query of blanks", "/w", "   "],
    ["no workspace", null, "needle"],
  ])("sends nothing for %s and empties the results", async (_name, root, query) => {
    const { search, pending } = setup(root);
    await search.run(query);
    expect(pending).toEqual([]);
    expect(search.state()).toMatchObject({ results: [], resultsQuery: "", loading: false });
  });

  it("keeps the previous results on a failure and reports it", async () => {
    const { search, pending, statusKeys } = setup();
    const first = search.run("a");
    pending[0].resolve([hit("/w/a")]);
    await first;
    const second = search.run("b");
    pending[1].reject("Search root is not a file or directory");
    await second;
    expect(search.state()).toMatchObject({ results: [hit("/w/a")], loading: false });
    expect(statusKeys().at(-1)).toBe("Search root is not a file or directory");
  });

  it("typing never starts a search, and a reset with cancel drops a running answer", async () => {
    const { search, pending } = setup();
    search.updateQuery("typed");
    expect(pending).toEqual([]);
    const done = search.run();
    search.reset(true);
    pending[0].resolve([hit("/w/a")]);
    await done;
    expect(search.state()).toMatchObject({ query: "", results: [], loading: false });
  });
});

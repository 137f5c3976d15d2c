import { describe, expect, it, vi } from "vitest";
import {
  createUpdateChecker,
  NO_PENDING_UPDATE,
  type DownloadEvent,
  type UpdateCheckerDependencies,
  type UpdateOffer,
  type UpdateState,
} from "./checker";

const offer = (rid: number, extra: Partial<UpdateOffer> = {}): UpdateOffer => ({
  rid,
  version: "0.6.3",
  currentVersion: "0.6.2",
  notes: "  Faster search.\n",
  date: "2026-12-01T00:00:00Z",
  installable: true,
  ...extra,
});

type Fake = {
  deps: UpdateCheckerDependencies;
  closed: number[];
  downloads: number[];
  clock: { at: number };
  emit: (event: DownloadEvent) => void;
  finishDownload: (error?: Error) => void;
};

function fake(checks: Array<UpdateOffer | null | Error>, portable = false): Fake {
  const closed: number[] = [];
  const downloads: number[] = [];
  const clock = { at: 0 };
  let onEvent: (event: DownloadEvent) => void = () => {};
  let finish: (error?: Error) => void = () => {};
  const deps: UpdateCheckerDependencies = {
    updater: {
      check: vi.fn(async () => {
        const next = checks.shift();
        if (next instanceof Error) throw next;
        return next ?? null;
      }),
      download: vi.fn(
        (rid: number, handler: (event: DownloadEvent) => void) =>
          new Promise<void>((resolve, reject) => {
            downloads.push(rid);
            onEvent = handler;
            finish = (error) => (error ? reject(error) : resolve());
          }),
      ),
      install: vi.fn(async () => {}),
      close: vi.fn(async (rid: number) => {
        closed.push(rid);
      }),
    },
    restart: vi.fn(async () => {}),
    isDesktopRuntime: () => true,
    isDevelopment: () => false,
    isPortableDistribution: async () => portable,
    openPortableDownloadPage: vi.fn(async () => {}),
    reportCheckError: vi.fn(),
    websiteUrl: "https://brackwen.example/",
    now: () => clock.at,
  };
  return { deps, closed, downloads, clock, emit: (e) => onEvent(e), finishDownload: (e) => finish(e) };
}

describe("checkForUpdates", () => {
  it.each<[string, Array<UpdateOffer | null | Error>, boolean, boolean, UpdateState]>([
    ["no update", [null], true, false, { type: "idle" }],
    ["silent time-out", [new Error("Update request timed out")], true, false, { type: "idle" }],
    [
      "manual time-out",
      [new Error("Update request timed out")],
      false,
      false,
      { type: "error", message: "Update request timed out" },
    ],
    [
      "an update",
      [offer(1)],
      true,
      false,
      { type: "available", version: "0.6.3", currentVersion: "0.6.2", notes: "Faster search." },
    ],
    [
      "portable copy",
      [offer(1)],
      true,
      true,
      {
        type: "portableAvailable",
        version: "0.6.3",
        currentVersion: "0.6.2",
        notes: "Faster search.",
        downloadUrl: "https://brackwen.example/",
      },
    ],
    [
      "not installable",
      [offer(1, { installable: false })],
      true,
      false,
      {
        type: "portableAvailable",
        version: "0.6.3",
        currentVersion: "0.6.2",
        notes: "Faster search.",
        downloadUrl: "https://brackwen.example/",
      },
    ],
  ])("%s", async (_name, checks, silent, portable, expected) => {
    const f = fake(checks, portable);
    const checker = createUpdateChecker(f.deps);
    expect(await checker.checkForUpdates({ silent })).toEqual(expected);
    if (expected.type === "portableAvailable") {
      // The handle is released and nothing is ever downloaded.
      expect(f.closed).toEqual([1]);
      const report = vi.fn();
      expect(await checker.downloadPendingUpdate(report)).toEqual({ type: "error", message: NO_PENDING_UPDATE });
      expect(f.downloads).toEqual([]);
    }
  });

  it("is idle outside the desktop program and in development builds", async () => {
    for (const change of [{ isDesktopRuntime: () => false }, { isDevelopment: () => true }]) {
      const f = fake([offer(1)]);
      const checker = createUpdateChecker({ ...f.deps, ...change });
      expect(checker.canCheckForUpdates()).toBe(false);
      expect(await checker.checkForUpdates({ silent: false })).toEqual({ type: "idle" });
      expect(f.deps.updater.check).not.toHaveBeenCalled();
    }
  });

  it("releases the earlier handle when a second check answers", async () => {
    const f = fake([offer(1), offer(2)]);
    const checker = createUpdateChecker(f.deps);
    await checker.checkForUpdates();
    expect(f.closed).toEqual([]);
    await checker.checkForUpdates();
    expect(f.closed).toEqual([1]);
  });
});

describe("downloadPendingUpdate", () => {
  it("reports speed from the Started and Progress times and ends ready", async () => {
    const f = fake([offer(7)]);
    const checker = createUpdateChecker(f.deps);
    await checker.checkForUpdates();
    const states: UpdateState[] = [];
    const done = checker.downloadPendingUpdate((s) => states.push(s));
    f.clock.at = 1_000;
    f.emit({ event: "Started", data: { contentLength: 4096 } });
    f.clock.at = 1_500;
    f.emit({ event: "Progress", data: { chunkLength: 1024 } });
    f.clock.at = 2_500;
    f.emit({ event: "Progress", data: { chunkLength: 2048 } });
    f.emit({ event: "Progress", data: { chunkLength: 1024 } });
    f.emit({ event: "Finished" });
    f.finishDownload();
    expect(await done).toEqual({ type: "ready", version: "0.6.3", notes: "Faster search." });
    const figures = states
      .filter((s) => s.type === "downloading")
      .map((s) => (s.type === "downloading" ? [s.downloaded, s.total, s.bytesPerSecond] : []));
    expect(figures).toEqual([
      [0, null, 0],
      [0, 4096, 0],
      [1024, 4096, 2048],
      [3072, 4096, 2048],
      // No time passed since the previous event: the speed stays.
      [4096, 4096, 2048],
    ]);
  });

  it.each([
    ["completes", undefined],
    ["fails", new Error("Update request timed out")],
  ])("stays idle after a cancel even when the download then %s", async (_name, error) => {
    const f = fake([offer(3)]);
    const checker = createUpdateChecker(f.deps);
    await checker.checkForUpdates();
    const states: UpdateState[] = [];
    const done = checker.downloadPendingUpdate((s) => states.push(s));
    f.emit({ event: "Started", data: { contentLength: null } });
    await checker.cancelPendingUpdate();
    f.emit({ event: "Progress", data: { chunkLength: 10 } });
    f.finishDownload(error);
    expect(await done).toEqual({ type: "idle" });
    expect(states.at(-1)).toEqual({ type: "idle" });
    expect(states.filter((s) => s.type === "downloading")).toHaveLength(2);
    expect(f.closed).toEqual([3]);
  });

  it("reports a failed download as an error", async () => {
    const f = fake([offer(3)]);
    const checker = createUpdateChecker(f.deps);
    await checker.checkForUpdates();
    const done = checker.downloadPendingUpdate(() => {});
    f.finishDownload(new Error("Update signature is invalid: the package does not match its signature"));
    expect(await done).toEqual({
      type: "error",
      message: "Update signature is invalid: the package does not match its signature",
    });
  });
});

describe("installPendingUpdate", () => {
  it("installs then restarts, and refuses without a pending update", async () => {
    const f = fake([offer(5)]);
    const checker = createUpdateChecker(f.deps);
    await expect(checker.installPendingUpdate()).rejects.toThrow(NO_PENDING_UPDATE);
    await checker.checkForUpdates();
    await checker.installPendingUpdate();
    expect(f.deps.updater.install).toHaveBeenCalledWith(5);
    expect(f.deps.restart).toHaveBeenCalledTimes(1);
  });
});

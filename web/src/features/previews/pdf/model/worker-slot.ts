// One long-lived worker shared by every PDF document of the page. Starting the
// PDF library's worker (fetching, compiling and running its module) is most of
// the time a first page takes, so it is started once, ahead of the first
// document when the window is idle, and every later document is opened on it.
// Closing a document ends only that document inside the worker; the worker
// itself stays for the next one.

/** What the slot needs of a worker: its start-up outcome, and whether it was destroyed. */
export type SharedWorker = {
  readonly promise: Promise<unknown>;
  readonly destroyed: boolean;
  destroy(): void;
};

/**
 * The shared worker, started by `start` on first request. Every caller gets the
 * same worker while it lives. A start that fails (the start itself or the
 * worker's start-up) gives null, so that the caller opens its document the
 * library's default way, on a worker of its own; the failed worker is destroyed
 * and forgotten, and the next request starts a new one. A worker found
 * destroyed is replaced the same way.
 */
export function createSharedWorkerSlot<W extends SharedWorker>(start: () => Promise<W>): () => Promise<W | null> {
  let pending: Promise<W | null> | null = null;
  const launch = (): Promise<W | null> => {
    const attempt: Promise<W | null> = startedWorker(start).then((worker) => {
      if (!worker && pending === attempt) pending = null;
      return worker;
    });
    pending = attempt;
    return attempt;
  };
  return async () => {
    for (;;) {
      const current = pending ?? launch();
      const worker = await current;
      if (!worker || !worker.destroyed) return worker;
      // Destroyed since it started: the next turn starts another, once for every caller that noticed.
      if (pending === current) pending = null;
    }
  };
}

/** A worker once its start-up succeeded, or null (the failed one destroyed). */
async function startedWorker<W extends SharedWorker>(start: () => Promise<W>): Promise<W | null> {
  let worker: W | null = null;
  try {
    worker = await start();
    await worker.promise;
    if (worker.destroyed) throw new Error("The PDF worker was destroyed while it started");
    return worker;
  } catch {
    worker?.destroy();
    return null;
  }
}

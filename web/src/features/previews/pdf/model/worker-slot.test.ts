import { describe, expect, it } from "vitest";
import { createSharedWorkerSlot, type SharedWorker } from "./worker-slot";

/** A worker whose start-up the test settles. */
class FakeWorker implements SharedWorker {
  destroyed = false;
  readonly promise: Promise<void>;
  settle!: (ok: boolean) => void;
  constructor() {
    this.promise = new Promise<void>((resolve, reject) => {
      this.settle = (ok) => (ok ? resolve() : reject(new Error("worker failed")));
    });
  }
  destroy() {
    this.destroyed = true;
  }
}

/** A slot whose starts are recorded; each start succeeds or fails as `outcomes` says (then succeeds). */
function slotWith(outcomes: ("ok" | "rejects" | "throws" | "destroyed")[] = []) {
  const started: FakeWorker[] = [];
  const take = createSharedWorkerSlot(async () => {
    const outcome = outcomes[started.length] ?? "ok";
    if (outcome === "throws") {
      started.push(new FakeWorker());
      throw new Error("library failed to load");
    }
    const worker = new FakeWorker();
    started.push(worker);
    queueMicrotask(() => {
      if (outcome === "destroyed") worker.destroy();
      worker.settle(outcome !== "rejects");
    });
    return worker;
  });
  return { take, started };
}

describe("createSharedWorkerSlot", () => {
  it("gives every document, at once or later, the one worker", async () => {
    const { take, started } = slotWith();
    const [first, second] = await Promise.all([take(), take()]);
    const third = await take();
    expect(started).toHaveLength(1);
    expect(first).toBe(started[0]);
    expect(second).toBe(first);
    expect(third).toBe(first);
    expect(first!.destroyed).toBe(false);
  });

  it.each([
    { name: "the worker's start-up fails", outcome: "rejects" as const },
    { name: "the start itself fails", outcome: "throws" as const },
    { name: "the worker is destroyed while it starts", outcome: "destroyed" as const },
  ])("when $name the document falls back, and the next one starts a new shared worker", async ({ outcome }) => {
    const { take, started } = slotWith([outcome]);
    const [first, second] = await Promise.all([take(), take()]);
    // Both documents waiting on the failed start fall back; the failed worker is not left running.
    expect(first).toBeNull();
    expect(second).toBeNull();
    expect(started).toHaveLength(1);
    expect(started[0].destroyed).toBe(outcome !== "throws");
    const next = await take();
    expect(next).toBe(started[1]);
    expect(await take()).toBe(next);
    expect(started).toHaveLength(2);
  });

  it("replaces a worker destroyed after it started, once for all who notice", async () => {
    const { take, started } = slotWith();
    const first = await take();
    first!.destroy();
    const [second, third] = await Promise.all([take(), take()]);
    expect(started).toHaveLength(2);
    expect(second).toBe(started[1]);
    expect(third).toBe(second);
    expect(second!.destroyed).toBe(false);
  });
});

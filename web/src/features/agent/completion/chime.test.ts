import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A stand-in audio context that counts how often one is made and what it is asked.
class FakeAudioContext {
  static made = 0;
  state: "suspended" | "running" = "suspended";
  currentTime = 0;
  destination = {};
  resumed = 0;
  constructor() {
    FakeAudioContext.made += 1;
  }
  resume() {
    this.resumed += 1;
    this.state = "running";
    return Promise.resolve();
  }
  createGain() {
    return { gain: { setValueAtTime: vi.fn(), exponentialRampToValueAtTime: vi.fn() }, connect: vi.fn(), disconnect: vi.fn() };
  }
  createOscillator() {
    return { type: "", frequency: { setValueAtTime: vi.fn() }, connect: vi.fn(), start: vi.fn(), stop: vi.fn() };
  }
}

beforeEach(() => {
  FakeAudioContext.made = 0;
  vi.resetModules();
  vi.stubGlobal("AudioContext", FakeAudioContext);
});
afterEach(() => vi.unstubAllGlobals());

describe("the completion chime", () => {
  it("makes no audio context on a gesture, which must be answered at once", async () => {
    const chime = await import("./chime");
    chime.primeCompletionSound();
    chime.primeCompletionSound();
    expect(FakeAudioContext.made).toBe(0);
  });

  it("makes its one context at the first chime, and a later gesture resumes it", async () => {
    const chime = await import("./chime");
    expect(chime.playWebCompletionSound()).toBe(true);
    expect(FakeAudioContext.made).toBe(1);
    const context = chime.getCompletionAudioContext() as unknown as FakeAudioContext;
    await Promise.resolve();
    expect(context.resumed).toBe(1);
    context.state = "suspended";
    chime.primeCompletionSound();
    expect(context.resumed).toBe(2);
    expect(chime.playWebCompletionSound()).toBe(true);
    expect(FakeAudioContext.made).toBe(1);
  });
});

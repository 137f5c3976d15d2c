import { afterEach, describe, expect, it, vi } from "vitest";
import { installDismissListeners, insideSelector } from "./dismiss";

describe("the shared closing rule", () => {
  let remove: (() => void) | null = null;
  afterEach(() => {
    remove?.();
    remove = null;
    document.body.innerHTML = "";
  });

  function setup(captureOutsidePress = false) {
    document.body.innerHTML = `<div class="menu"><button id="inside"></button></div><button id="outside"></button>`;
    const calls = { press: vi.fn(), escape: vi.fn(), viewport: vi.fn() };
    remove = installDismissListeners(window, {
      inside: insideSelector(".menu"),
      onOutsidePress: calls.press,
      onEscape: calls.escape,
      onViewportChange: calls.viewport,
      captureOutsidePress,
    });
    return calls;
  }

  it.each([
    { name: "a press inside keeps it open", run: () => document.getElementById("inside")!.dispatchEvent(new Event("pointerdown", { bubbles: true })), press: 0, escape: 0, viewport: 0 },
    { name: "a press outside closes", run: () => document.getElementById("outside")!.dispatchEvent(new Event("pointerdown", { bubbles: true })), press: 1, escape: 0, viewport: 0 },
    { name: "Escape closes", run: () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })), press: 0, escape: 1, viewport: 0 },
    { name: "other keys do not", run: () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" })), press: 0, escape: 0, viewport: 0 },
    { name: "a resize closes", run: () => window.dispatchEvent(new Event("resize")), press: 0, escape: 0, viewport: 1 },
    { name: "a scroll anywhere closes", run: () => document.getElementById("outside")!.dispatchEvent(new Event("scroll")), press: 0, escape: 0, viewport: 1 },
  ])("$name", ({ run, press, escape, viewport }) => {
    const calls = setup();
    run();
    expect([calls.press.mock.calls.length, calls.escape.mock.calls.length, calls.viewport.mock.calls.length]).toEqual([press, escape, viewport]);
  });

  it("hears a press before a handler that stops it when capturing, and nothing after removal", () => {
    const calls = setup(true);
    const outside = document.getElementById("outside")!;
    outside.addEventListener("pointerdown", (event) => event.stopPropagation());
    outside.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(calls.press).toHaveBeenCalledTimes(1);
    remove?.();
    remove = null;
    outside.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(calls.press).toHaveBeenCalledTimes(1);
    expect(calls.escape).not.toHaveBeenCalled();
  });
});

import { afterEach, describe, expect, it } from "vitest";

import { createEditTargetTracker } from "./editCommands";

describe("edit target tracker", () => {
  afterEach(() => {
    document.body.replaceChildren();
  });

  function setup() {
    const input = document.createElement("input");
    const menu = document.createElement("div");
    menu.className = "topbar-menu";
    const trigger = document.createElement("button");
    menu.append(trigger);
    document.body.append(input, menu);
    return { input, trigger };
  }

  it("refocuses the last element outside the chrome", () => {
    const { input, trigger } = setup();
    const tracker = createEditTargetTracker(document);
    input.focus();
    trigger.focus();
    tracker.refocus();
    expect(document.activeElement).toBe(input);
    tracker.dispose();
  });

  it("counts an element that had the focus before tracking started", () => {
    const { input, trigger } = setup();
    input.focus();
    const tracker = createEditTargetTracker(document);
    trigger.focus();
    tracker.refocus();
    expect(document.activeElement).toBe(input);
    tracker.dispose();
  });

  it("does nothing when only the chrome or the page body had the focus", () => {
    const { trigger } = setup();
    const tracker = createEditTargetTracker(document);
    trigger.focus();
    tracker.refocus();
    expect(document.activeElement).toBe(trigger);
    tracker.dispose();
  });
});

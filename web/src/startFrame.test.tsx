import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { drawStartFrame } from "./startFrame";

afterEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
  document.body.replaceChildren();
});

describe("start frame", () => {
  it.each([
    [null, null],
    ["classic", null],
    ["deep", "deep"],
    ["vivid", "fresh"],
    ["unknown", null],
  ])("stored theme %j shows data-theme %j before the interface loads", (stored, shown) => {
    if (stored !== null) localStorage.setItem("brackwen.theme", stored);
    document.documentElement.setAttribute("data-theme", "warm");
    const container = document.createElement("div");
    drawStartFrame(container);
    expect(document.documentElement.getAttribute("data-theme")).toBe(shown);
    expect(container.querySelector(".start-frame")?.getAttribute("aria-hidden")).toBe("true");
    expect(container.querySelector(".start-frame-topbar .app-icon")?.textContent).toBe("B");
    expect(container.querySelector(".start-frame-activity")).not.toBeNull();
  });

  it("is replaced by the interface's first commit into the same container", () => {
    const container = document.createElement("div");
    document.body.append(container);
    drawStartFrame(container);
    const root = createRoot(container);
    flushSync(() => root.render(<p>workbench</p>));
    expect(container.querySelector(".start-frame")).toBeNull();
    expect(container.textContent).toBe("workbench");
    root.unmount();
  });
});

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { prepareWindow, readWindowKind } from "./bootstrap";

const html = readFileSync(resolve(__dirname, "../index.html"), "utf8");
const page = new DOMParser().parseFromString(html, "text/html");

describe("page shell", () => {
  it("has the title, language, charset and viewport", () => {
    expect(page.title).toBe("Brackwen");
    expect(page.documentElement.lang).toBe("en");
    expect(page.querySelector("meta[charset]")?.getAttribute("charset")).toBe("UTF-8");
    expect(page.querySelector('meta[name="viewport"]')?.getAttribute("content")).toBe(
      "width=device-width, initial-scale=1.0",
    );
  });

  it("has one empty root element, one module script and one style sheet", () => {
    const root = page.getElementById("root");
    expect(root).not.toBeNull();
    expect(root?.childNodes.length).toBe(0);
    expect(page.querySelectorAll("[id=root]").length).toBe(1);
    expect(page.querySelectorAll('script[type="module"]').length).toBe(1);
    expect(page.querySelectorAll('link[rel="stylesheet"]').length).toBe(1);
  });
});

describe("page start-up", () => {
  afterEach(() => {
    localStorage.clear();
    document.documentElement.removeAttribute("data-theme");
  });

  it("loads the main bundle as its one module script", () => {
    expect(page.querySelector('script[type="module"]')?.getAttribute("src")).toBe("/src/main.tsx");
  });

  it.each([
    ["", "main"],
    ["?brackwenWindow=completion-toast", "completion-toast"],
    ["?brackwenWindow=main", "main"],
    ["?brackwenWindow=Completion-Toast", "main"],
    ["?other=1&brackwenWindow=completion-toast", "completion-toast"],
  ])("address %j is the %s window", (search, kind) => {
    expect(readWindowKind(search)).toBe(kind);
  });

  it("the notification window shows the stored theme and skips the migrations", () => {
    localStorage.setItem("brackwen.theme", "vivid");
    localStorage.setItem("brackwen.aiSettings", JSON.stringify({ mode: "byok", apiKey: "sk-1" }));
    prepareWindow("completion-toast");
    expect(document.documentElement.getAttribute("data-theme")).toBe("fresh");
    expect(localStorage.getItem("brackwen.configVersion")).toBeNull();
    expect(localStorage.getItem("brackwen.aiSettings")).toContain("apiKey");
  });

  it("the main window migrates stored data first", () => {
    localStorage.setItem("brackwen.aiSettings", JSON.stringify({ mode: "byok", apiKey: "sk-1" }));
    prepareWindow("main");
    expect(localStorage.getItem("brackwen.configVersion")).toBe("1");
    expect(JSON.parse(localStorage.getItem("brackwen.aiSettings")!)).toEqual({ mode: "byok" });
  });
});

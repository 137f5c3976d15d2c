import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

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

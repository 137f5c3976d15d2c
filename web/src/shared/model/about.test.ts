import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { APP_VERSION, formatBuildDate, resolveAboutTechStackKey } from "./about";

describe("resolveAboutTechStackKey", () => {
  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", "about.techStackValue.windows"],
    ["something windows something", "about.techStackValue.windows"],
    ["WINDOWS", "about.techStackValue.windows"],
    ["Mozilla/5.0 (Windowsx)", "about.techStackValue"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", "about.techStackValue"],
    ["", "about.techStackValue"],
  ])("%s", (agent, key) => {
    expect(resolveAboutTechStackKey(agent)).toBe(key);
  });
});

describe("formatBuildDate", () => {
  it("gives the local date of a valid time stamp", () => {
    const stamp = new Date(2026, 6, 8, 12, 0, 0).toISOString();
    expect(formatBuildDate(stamp)).toBe("2026-07-08");
  });
  it.each(["", "not a date", "2026-13-45T99:00:00Z"])("is empty for %j", (text) => {
    expect(formatBuildDate(text)).toBe("");
  });
});

describe("APP_VERSION", () => {
  it("is the CMake project version", () => {
    const cmake = readFileSync(resolve(__dirname, "../../../../CMakeLists.txt"), "utf8");
    const version = /project\(\s*Brackwen\s+VERSION\s+([0-9A-Za-z.+-]+)/.exec(cmake)?.[1];
    expect(version).toBeTruthy();
    expect(APP_VERSION).toBe(version);
  });
});

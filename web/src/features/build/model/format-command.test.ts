import { describe, expect, it } from "vitest";
import { formatKeilCommand, formatQtCmakeCommand, formatUnifiedBuildCommand, type ProcessRunResult, quoteCommandElement } from "./format-command";

const result = (fields: Partial<ProcessRunResult>): ProcessRunResult => ({
  program: "/usr/bin/cmake",
  args: ["--build", "build"],
  cwd: "/work/app",
  exitCode: 0,
  success: true,
  stdout: "",
  stderr: "",
  ...fields,
});

describe("command elements", () => {
  it.each([
    ["/opt/Keil MDK/UV4/UV4.exe", '"/opt/Keil MDK/UV4/UV4.exe"'],
    ["-b", "-b"],
    ['say "hi"', '"say \\"hi\\""'],
    ['a"b', '"a\\"b"'],
    ["tab\there", '"tab\there"'],
    ["", ""],
  ])("%s is written %s", (element, written) => {
    expect(quoteCommandElement(element)).toBe(written);
  });
});

describe("process output text", () => {
  it.each([
    [
      "a quoted program, blank output left out: three lines",
      formatKeilCommand,
      result({ program: "/opt/Keil MDK/UV4/UV4.exe", args: ["-b", "/w/blinky.uvprojx"], exitCode: 0, stdout: " \n", stderr: "" }),
      '> "/opt/Keil MDK/UV4/UV4.exe" -b /w/blinky.uvprojx\ncwd: /work/app\nexit code: 0',
    ],
    [
      "output trimmed at the end only",
      formatUnifiedBuildCommand,
      result({ exitCode: 2, stdout: "  built\n\n", stderr: "warning: x\n" }),
      "> /usr/bin/cmake --build build\ncwd: /work/app\nexit code: 2\n  built\nwarning: x",
    ],
    [
      "no exit code line without a code",
      formatKeilCommand,
      result({ exitCode: null, stderr: "killed" }),
      "> /usr/bin/cmake --build build\ncwd: /work/app\nkilled",
    ],
    [
      "the Qt form never has an exit code line",
      formatQtCmakeCommand,
      result({ exitCode: 1, stdout: "ok" }),
      "> /usr/bin/cmake --build build\ncwd: /work/app\nok",
    ],
  ])("%s", (_name, format, value, text) => {
    expect(format(value)).toBe(text);
  });
});

import { describe, expect, it } from "vitest";
import { chooseEditorEngineKind, chromiumMajorVersion, isAffectedWindowsChromiumImeRuntime } from "./runtime";

const windows = (version: number) => `Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/${version}.0.0.0 Safari/537.36`;
const WEBKITGTK = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 Safari/605.1.15";
const plain = { kind: "file", largeFile: false, languageId: "plain-text" };
const c = { kind: "file", largeFile: false, languageId: "c" };

describe("editor engine choice", () => {
  it.each([
    { agent: windows(148), tab: plain, engine: "codemirror" },
    { agent: windows(149), tab: plain, engine: "textarea" },
    { agent: windows(149), tab: c, engine: "codemirror" },
    { agent: windows(148), tab: c, engine: "codemirror" },
    { agent: windows(150), tab: { ...plain, kind: "diff" }, engine: "codemirror" },
    { agent: windows(150), tab: { ...plain, largeFile: true }, engine: "largeFile" },
    { agent: WEBKITGTK, tab: plain, engine: "codemirror" },
    { agent: WEBKITGTK, tab: { ...c, largeFile: true }, engine: "largeFile" },
  ])("$engine for $tab.languageId ($tab.kind) under $agent", ({ agent, tab, engine }) => {
    expect(chooseEditorEngineKind(tab, agent)).toBe(engine);
  });

  it.each([
    { agent: windows(149), version: 149, affected: true },
    { agent: "Mozilla/5.0 (windows nt 10.0) Edg/151.0.1 Chrome", version: 151, affected: true },
    { agent: "Mozilla/5.0 (Windows NT 10.0) HeadlessChrome/160.0", version: null, affected: false },
    { agent: "Mozilla/5.0 (Windows NT 10.0) Edge/160.0", version: null, affected: false },
    { agent: "Mozilla/5.0 (X11; Linux x86_64) Chrome/200.0", version: 200, affected: false },
    { agent: WEBKITGTK, version: null, affected: false },
  ])("reads $version from $agent (affected: $affected)", ({ agent, version, affected }) => {
    expect(chromiumMajorVersion(agent)).toBe(version);
    expect(isAffectedWindowsChromiumImeRuntime(agent)).toBe(affected);
  });
});

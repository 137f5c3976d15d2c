import { describe, expect, it } from "vitest";
import { BUILTIN_LANGUAGE_PROFILES, buildLanguageProfiles, languageFields, resolveLanguageProfile, type LanguageContributingManifest } from "./languages";

const builtins = buildLanguageProfiles();

describe("resolveLanguageProfile", () => {
  const plugin: LanguageContributingManifest = {
    id: "p.ts",
    name: "Types Plugin",
    languages: [{ id: "typed", name: "Another TypeScript", extensions: [" TS "] }],
    contributes: { languages: [{ id: "spec-ts", name: "Spec TS", extensions: [".spec.ts"], filenames: ["Justfile"] }] },
  };
  const withPlugin = buildLanguageProfiles([plugin]);

  it.each([
    { path: "/w/types/index.d.ts", content: "", profiles: builtins, id: "javascript" },
    { path: "/w/app.log", content: "", profiles: builtins, id: "plain-text" },
    { path: "/w/noext", content: "", profiles: builtins, id: "plain-text" },
    { path: "/w/Main.CPP", content: "", profiles: builtins, id: "cpp" },
    { path: "/w/.bashrc", content: "", profiles: builtins, id: "shell" },
    { path: "C:\\w\\run.BAT", content: "", profiles: builtins, id: "batch" },
    { path: "/w/data.unknown", content: '\uFEFF \n\t<?XML  version = "1.0"?><a/>', profiles: builtins, id: "xml" },
    { path: "/w/data.json", content: "<?xml version='1.0'?>", profiles: builtins, id: "xml" },
    { path: "/w/data.unknown", content: "<?xml-stylesheet href='a'?>", profiles: builtins, id: "plain-text" },
    { path: "/w/data.unknown", content: "x <?xml version='1.0'?>", profiles: builtins, id: "plain-text" },
    // A plugin extension without its dot matches; a longer one beats the built-in; file names come first.
    { path: "/w/a.ts", content: "", profiles: withPlugin, id: "typed" },
    { path: "/w/a.spec.ts", content: "", profiles: withPlugin, id: "spec-ts" },
    { path: "/w/a.d.ts", content: "", profiles: withPlugin, id: "javascript" },
    { path: "/w/JUSTFILE", content: "", profiles: withPlugin, id: "spec-ts" },
    // Names without an extension, and one whose extension would say plain text.
    { path: "/w/Makefile", content: "", profiles: builtins, id: "makefile" },
    { path: "/w/sub/GNUmakefile", content: "", profiles: builtins, id: "makefile" },
    { path: "/w/rules.mk", content: "", profiles: builtins, id: "makefile" },
    { path: "/w/Dockerfile", content: "", profiles: builtins, id: "dockerfile" },
    { path: "C:\\w\\CMakeLists.txt", content: "", profiles: builtins, id: "cmake" },
    { path: "/w/notes.txt", content: "", profiles: builtins, id: "plain-text" },
    { path: "/w/.gitignore", content: "", profiles: builtins, id: "ignore" },
  ])("$path resolves to $id", ({ path, content, profiles, id }) => {
    expect(resolveLanguageProfile(path, profiles, content).id).toBe(id);
  });

  it("takes the earlier profile in the sorted list on an equal extension length", () => {
    const profiles = buildLanguageProfiles([
      { id: "m", name: "m", languages: [{ id: "zeta", name: "Zeta", extensions: [".q"] }, { id: "alpha", name: "Alpha", extensions: [".q"] }] },
    ]);
    expect(resolveLanguageProfile("/w/x.q", profiles).id).toBe("alpha");
  });
});

describe("buildLanguageProfiles", () => {
  it("lists the twenty built-ins sorted by name, then id", () => {
    expect(builtins).toHaveLength(20);
    expect(BUILTIN_LANGUAGE_PROFILES).toHaveLength(20);
    const names = builtins.map((profile) => profile.name.toLowerCase());
    expect(names).toEqual([...names].sort((a, b) => a.localeCompare(b)));
    expect(builtins.every((profile) => profile.source === "builtin")).toBe(true);
    // Only the profiles of files known by their whole name list file names.
    const named = builtins.filter((profile) => profile.filenames.length > 0).map((profile) => profile.id);
    expect(named.sort()).toEqual(["cmake", "dockerfile", "ignore", "makefile"]);
  });

  it("merges a contributed id into the existing profile and normalises its lists", () => {
    const [json] = buildLanguageProfiles([
      { id: "ext", name: "Ext", languages: [{ id: "json", extensions: ["JSON5", " .json ", ".jsonc", ""], filenames: [" .Babelrc "], grammar: "json" }] },
    ]).filter((profile) => profile.id === "json");
    expect(json).toMatchObject({ name: "Ext", source: "manifest", manifestId: "ext", treeSitterGrammar: "json" });
    expect(json.extensions).toEqual([".json", ".jsonc", ".json5"]);
    expect(json.filenames).toEqual([".babelrc"]);
  });

  it("skips disabled manifests and entries without an id", () => {
    const profiles = buildLanguageProfiles([
      { id: "off", enabled: false, languages: [{ id: "off-lang", extensions: [".off"] }] },
      { id: "bad", languages: [{ name: "No id" }, null, "x"] },
    ]);
    expect(profiles).toHaveLength(20);
  });

  it("sorts names in locale order, then ids", () => {
    const profiles = buildLanguageProfiles([
      { id: "m", name: "M", languages: [{ id: "b", name: "same" }, { id: "a", name: "Same" }, { id: "c", name: "Ärger" }] },
    ]);
    const ids = profiles.map((profile) => profile.id);
    expect(ids.indexOf("a")).toBe(ids.indexOf("b") - 1);
    expect(ids.indexOf("c")).toBeLessThan(ids.indexOf("batch"));
  });
});

describe("languageFields", () => {
  it("gives id, name and grammar (null without one)", () => {
    expect(languageFields(resolveLanguageProfile("/w/a.c", builtins))).toEqual({ languageId: "c", languageName: "C", treeSitterGrammar: "c" });
    expect(languageFields(resolveLanguageProfile("/w/a.md", builtins))).toEqual({ languageId: "markdown", languageName: "Markdown", treeSitterGrammar: null });
  });
});

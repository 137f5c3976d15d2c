import { afterEach, describe, expect, it } from "vitest";
import {
  buildPreferencesKey,
  parseUnifiedBuildPreferences,
  readKeilDirectory,
  readUnifiedBuildPreferences,
  withoutEmptyFields,
  writeKeilDirectory,
  writeUnifiedBuildPreferences,
} from "./build-records";

afterEach(() => localStorage.clear());

describe("unified build preferences", () => {
  it.each([
    ["nothing stored", null, { selections: {} }],
    ["broken JSON", "{", { selections: {} }],
    ["an array", "[]", { selections: {} }],
    ["a text", '"x"', { selections: {} }],
    [
      "a full record",
      '{"providerKey":"p:a","selections":{"p:a":{"projectFile":"/w/a.pro","profile":"Release","target":"app"}}}',
      { providerKey: "p:a", selections: { "p:a": { projectFile: "/w/a.pro", profile: "Release", target: "app" } } },
    ],
    [
      "RelWithDebInfo read as no profile",
      '{"selections":{"p:a":{"profile":"RelWithDebInfo","target":"app"}}}',
      { selections: { "p:a": { target: "app" } } },
    ],
    [
      "non-object selections and non-text fields dropped",
      '{"providerKey":3,"selections":{"p:a":"Debug","p:b":null,"p:c":{"projectFile":1,"target":["x"],"profile":"Debug"}}}',
      { selections: { "p:c": { profile: "Debug" } } },
    ],
    ["selections that are not an object", '{"providerKey":"k","selections":[1]}', { providerKey: "k", selections: {} }],
  ])("%s", (_name, text, expected) => {
    expect(parseUnifiedBuildPreferences(text)).toEqual(expected);
  });

  it("are kept per workspace under the encoded path", () => {
    expect(buildPreferencesKey("/work/my app")).toBe("brackwen.unifiedBuild.%2Fwork%2Fmy%20app");
    writeUnifiedBuildPreferences("/work/my app", { providerKey: "p:a", selections: { "p:a": { profile: "Profile" } } });
    expect(readUnifiedBuildPreferences("/work/my app")).toEqual({ providerKey: "p:a", selections: { "p:a": { profile: "Profile" } } });
    expect(readUnifiedBuildPreferences("/work/other")).toEqual({ selections: {} });
  });

  it("keep the Keil directory, empty when none", () => {
    expect(readKeilDirectory()).toBe("");
    writeKeilDirectory("/opt/keil");
    expect(localStorage.getItem("brackwen.keilBuild.directory")).toBe("/opt/keil");
    expect(readKeilDirectory()).toBe("/opt/keil");
  });
});

describe("build requests", () => {
  it.each([
    [{ projectFile: "", qtPrefix: "", target: "app" }, { target: "app" }],
    [{ projectFile: "/w/a.pro", qtPrefix: "/usr", target: "" }, { projectFile: "/w/a.pro", qtPrefix: "/usr", target: "" }],
  ])("%j is sent as %j", (request, sent) => {
    expect(withoutEmptyFields(request, ["projectFile", "qtPrefix"])).toEqual(sent);
  });
});

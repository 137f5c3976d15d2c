import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { checkLayers } from "../scripts/check-layers.mjs";

const roots: string[] = [];
afterAll(() => {
  for (const root of roots) rmSync(root, { recursive: true, force: true });
});

/** A source root `<temporary folder>/src` holding the given files (path → text). */
function tree(files: Record<string, string>): string {
  const project = mkdtempSync(join(tmpdir(), "brackwen-layers-"));
  roots.push(project);
  const root = join(project, "src");
  mkdirSync(root);
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}

// A small interface in order: every layer imports the one below it.
const ordered: Record<string, string> = {
  "platform/bridge/index.ts": "export const call = 1;\n",
  "shared/model/paths.ts": 'import { call } from "../../platform/bridge";\nexport const p = call;\n',
  "workbench/documents/model/tabs.ts": 'import { p } from "../../../shared/model/paths";\nexport const t = p;\n',
  "workbench/workspace/actions.ts": 'import { t } from "../documents/model/tabs";\nexport const w = t;\n',
  "features/editor/Editor.tsx": 'import { w } from "../../workbench/workspace/actions";\nimport { useState } from "react";\nexport const e = [w, useState];\n',
  "features/markdown/Markdown.tsx": 'import type { t } from "../../workbench/documents/model/tabs";\nexport type M = typeof t;\n',
  "shell/contributions.ts": 'import "../features/editor/Editor";\nimport "../features/markdown/Markdown";\n',
  "shell/AppShell.tsx": 'import "./contributions";\nimport { w } from "../workbench/workspace/actions";\nexport const s = w;\n',
  "startApp.tsx": 'import { s } from "./shell/AppShell";\nexport const a = s;\n',
};

describe("the interface's layering check", () => {
  it("passes a tree in order", () => {
    expect(checkLayers(tree(ordered))).toEqual([]);
  });

  it.each<[string, Record<string, string>, RegExp]>([
    [
      "a feature importing another feature",
      { "features/markdown/Markdown.tsx": 'import { e } from "../editor/Editor";\nexport const m = e;\n' },
      /^features\/markdown\/Markdown\.tsx:1: imports features\/editor\/Editor\.tsx \(a feature may not import another feature/,
    ],
    [
      "a feature's type-only import of another feature",
      { "features/markdown/Markdown.tsx": 'import type { e } from "../editor/Editor";\nexport type M = typeof e;\n' },
      /a feature may not import another feature/,
    ],
    [
      "a feature's dynamic import of another feature",
      { "features/markdown/Markdown.tsx": 'export const load = () => import("../editor/Editor");\n' },
      /a feature may not import another feature/,
    ],
    [
      "a shell module importing a feature other than through shell/contributions.ts",
      { "shell/editor/Pane.tsx": 'import { e } from "../../features/editor/Editor";\nexport const p = e;\n' },
      /^shell\/editor\/Pane\.tsx:1: imports features\/editor\/Editor\.tsx \(only shell\/contributions\.ts imports features/,
    ],
    [
      "a shell test importing a feature",
      { "shell/AppShell.test.tsx": 'import type { M } from "../features/markdown/Markdown";\nexport type X = M;\n' },
      /^shell\/AppShell\.test\.tsx:1: imports features\/markdown\/Markdown\.tsx \(only shell\/contributions\.ts imports features/,
    ],
    [
      "a lower layer importing a higher one",
      { "shared/model/paths.ts": 'import { t } from "../../workbench/documents/model/tabs";\nexport const p = t;\n' },
      /^shared\/model\/paths\.ts:1: imports workbench\/documents\/model\/tabs\.ts \(shared may not import the higher layer workbench\)/,
    ],
    [
      "a layer importing a start-up module",
      { "shell/AppShell.tsx": 'import { a } from "../startApp";\nexport const s = a;\n' },
      /shell may not import the higher layer app/,
    ],
    [
      "a higher layer imported with a .js suffix",
      { "shared/model/paths.ts": 'import { t } from "../../workbench/documents/model/tabs.js";\nexport const p = t;\n' },
      /^shared\/model\/paths\.ts:1: imports workbench\/documents\/model\/tabs\.ts \(shared may not import the higher layer workbench\)/,
    ],
    [
      "another feature imported with a .jsx suffix",
      { "features/markdown/Markdown.tsx": 'import { e } from "../editor/Editor.jsx";\nexport const m = e;\n' },
      /^features\/markdown\/Markdown\.tsx:1: imports features\/editor\/Editor\.tsx \(a feature may not import another feature/,
    ],
    [
      "a higher layer imported by a root-absolute path",
      { "shared/model/paths.ts": 'import { t } from "/src/workbench/documents/model/tabs";\nexport const p = t;\n' },
      /^shared\/model\/paths\.ts:1: imports workbench\/documents\/model\/tabs\.ts \(shared may not import the higher layer workbench\)/,
    ],
    [
      "a .tsx file in a model/ folder",
      { "workbench/documents/model/TabList.tsx": "export const TabList = () => null;\n" },
      /^workbench\/documents\/model\/TabList\.tsx: a \.tsx or \.jsx file in a model\/ folder/,
    ],
    [
      "a .tsx file in the platform layer",
      { "platform/bridge/Frame.tsx": "export const Frame = () => null;\n" },
      /^platform\/bridge\/Frame\.tsx: a \.tsx or \.jsx file in the platform layer/,
    ],
    [
      "a test importing another feature",
      { "features/markdown/Markdown.test.ts": 'import { e } from "../editor/Editor";\nexport const x = e;\n' },
      /^features\/markdown\/Markdown\.test\.ts:1: .*another feature/,
    ],
  ])("fails on %s", (_name, planted, problem) => {
    const problems = checkLayers(tree({ ...ordered, ...planted }));
    expect(problems.some((text) => problem.test(text))).toBe(true);
  });

  it("fails on a loop between two folders of one layer, naming the imports that make it", () => {
    const problems = checkLayers(
      tree({ ...ordered, "workbench/documents/model/tabs.ts": 'import { w } from "../../workspace/actions";\nexport const t = w;\n' }),
    );
    expect(problems).toHaveLength(1);
    expect(problems[0]).toMatch(/^import loop between workbench\/documents, workbench\/workspace:/);
    expect(problems[0]).toContain("workbench/documents -> workbench/workspace (workbench/documents/model/tabs.ts:1)");
    expect(problems[0]).toContain("workbench/workspace -> workbench/documents (workbench/workspace/actions.ts:1)");
  });

  it("fails on a folder that is not a source root", () => {
    expect(checkLayers(tree({}))).toEqual([expect.stringMatching(/holds no layer folder platform, shared, workbench, features, shell: pass/)]);
    const layersOnly = tree({});
    for (const layer of ["platform", "shared", "workbench", "features", "shell"]) mkdirSync(join(layersOnly, layer));
    expect(checkLayers(layersOnly)).toEqual([expect.stringMatching(/holds no module: pass/)]);
  });

  it("follows only relative and root-absolute imports that name a file", () => {
    const problems = checkLayers(
      tree({
        ...ordered,
        "platform/bridge/index.ts":
          'import "react";\nimport "./missing";\nimport "./missing.js";\nimport "/src/missing";\nimport x from "some-package/../../features";\nexport const call = x;\n',
      }),
    );
    expect(problems).toEqual([]);
  });

  it("passes this interface", () => {
    expect(checkLayers(resolve(__dirname))).toEqual([]);
  });
});

import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { expect, hostUrl, test } from "./fixtures";

// C code navigation through the page's own bridge, with the machine's clangd.
test.describe("C and C++ code navigation", () => {
  let root = "";

  test.beforeEach(async ({ page }) => {
    root = realpathSync(mkdtempSync(path.join(tmpdir(), "brackwen-e2e-lsp-")));
    mkdirSync(path.join(root, "src"));
    mkdirSync(path.join(root, "include"));
    writeFileSync(path.join(root, "include", "util.h"), "static inline int add(int a, int b) {\n  return a + b;\n}\n");
    writeFileSync(path.join(root, "src", "compile_flags.txt"), "-I../include\n");
    writeFileSync(
      path.join(root, "src", "a.c"),
      "#include <util.h>\nint main(void) {\n  int r = add(1, 2);\n  return r + missing;\n}\n",
    );
    await page.goto(hostUrl());
    await page.waitForFunction(() => typeof window.__BRACKWEN__ === "object");
  });

  test.afterEach(() => {
    rmSync(root, { recursive: true, force: true });
  });

  const invoke = async (page: import("@playwright/test").Page, cmd: string, args?: unknown) =>
    page.evaluate(([c, a]) => window.__BRACKWEN__.invoke(c as string, a) as Promise<unknown>, [cmd, args] as const);

  test("diagnostics and the definition of a header's function", async ({ page }) => {
    // Whether clangd is there is asked of the machine, not of the program's
    // own detection: with clangd installed, a program that fails to find it
    // fails this test.
    const clangd = spawnSync("clangd", ["--version"], { stdio: "ignore", timeout: 30_000 });
    test.skip(clangd.error !== undefined || clangd.status !== 0, "clangd is not installed; scripts/install-deps.sh installs it");
    expect(await invoke(page, "lsp_status", { languageId: "c" })).toMatchObject({ available: true });
    const file = path.join(root, "src", "a.c");
    const request = {
      path: file,
      languageId: "c",
      content: "#include <util.h>\nint main(void) {\n  int r = add(1, 2);\n  return r + missing;\n}\n",
      workspacePath: root,
      line: 3,
      column: 11,
    };
    expect(await invoke(page, "lsp_diagnostics", { request })).toEqual([
      { path: file, line: 4, column: 1, severity: "error", message: "use of undeclared identifier 'missing'" },
    ]);
    expect(await invoke(page, "lsp_goto_definition", { request })).toEqual([
      {
        path: path.join(root, "include", "util.h"),
        line: 1,
        column: 19,
        preview: "static inline int add(int a, int b) {",
      },
    ]);
  });
});

import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, workspaceTest as test } from "./fixtures";

// Text tabs through the editor engines against the real file commands; every
// test has a test host of its own on a temporary workspace folder.

async function openWorkbench(page: Page, url: string): Promise<void> {
  await page.addInitScript(() => {
    if (!localStorage.getItem("brackwen.locale")) localStorage.setItem("brackwen.locale", "en-US");
  });
  await page.goto(url);
  await expect(page.locator(".file-tree-list .tree-root-row")).toBeVisible();
}

const status = (page: Page) => page.locator(".status-message");
const activePane = (page: Page) => page.locator(".editor-group.active .editor-pane:not([hidden])");
const editorContent = (page: Page) => activePane(page).locator(".cm-content");

async function openFromTree(page: Page, file: string): Promise<void> {
  await page.locator(`.tree-row[data-tree-path="${file}"]`).click();
  await expect(page.locator(`.editor-group.active .editor-tab.active[data-tab-id="${file}"]`)).toBeVisible();
}

/** Puts the cursor at the end of the active editor's text. */
async function focusEnd(page: Page): Promise<void> {
  await editorContent(page).click();
  await page.keyboard.press("Control+End");
}

test("typed text saves with Ctrl+S in the file's own encoding and survives a reload as a dirty tab", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  const gbk = path.join(root, "gbk.txt");
  const bom = path.join(root, "bom.txt");
  const draft = path.join(root, "draft.txt");
  writeFileSync(gbk, Buffer.from([0xd6, 0xd0, 0xce, 0xc4, 0x0a]));
  writeFileSync(bom, Buffer.from([0xef, 0xbb, 0xbf, 0x61, 0x62, 0x63, 0x0a]));
  writeFileSync(draft, "saved\n");
  await openWorkbench(page, privateHost.url);

  await openFromTree(page, gbk);
  await expect(editorContent(page)).toContainText("中文");
  await focusEnd(page);
  await page.keyboard.type("X");
  await expect(page.locator(`.editor-tab.dirty[data-tab-id="${gbk}"]`)).toBeVisible();
  await page.keyboard.press("Control+s");
  await expect(page.locator(`.editor-tab[data-tab-id="${gbk}"]`)).not.toHaveClass(/dirty/);
  expect([...readFileSync(gbk)]).toEqual([0xd6, 0xd0, 0xce, 0xc4, 0x0a, 0x58]);

  await openFromTree(page, bom);
  await focusEnd(page);
  await page.keyboard.type("Y");
  await page.keyboard.press("Control+s");
  await expect(page.locator(`.editor-tab[data-tab-id="${bom}"]`)).not.toHaveClass(/dirty/);
  expect([...readFileSync(bom)]).toEqual([0xef, 0xbb, 0xbf, 0x61, 0x62, 0x63, 0x0a, 0x59]);

  await openFromTree(page, draft);
  await focusEnd(page);
  await page.keyboard.type("unsaved");
  await expect(page.locator(`.editor-tab.dirty[data-tab-id="${draft}"]`)).toBeVisible();
  await page.reload();
  await expect(page.locator(`.editor-tab.dirty[data-tab-id="${draft}"]`)).toBeVisible();
  await page.locator(`.editor-tab[data-tab-id="${draft}"]`).click();
  await expect(editorContent(page)).toContainText("savedunsaved");
  expect(readFileSync(draft, "utf8")).toBe("saved\n");
});

test("a 25 MiB file pages forward and back by chunks", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  const big = path.join(root, "big.log");
  const line = `${"0123456789abcdef".repeat(4)}\n`;
  writeFileSync(big, line.repeat((25 * 1024 * 1024) / line.length));
  await openWorkbench(page, privateHost.url);
  await openFromTree(page, big);

  const toolbar = activePane(page).locator(".large-file-toolbar");
  await expect(toolbar).toContainText("Large file");
  const previous = toolbar.getByRole("button", { name: "Previous" });
  const next = toolbar.getByRole("button", { name: "Next" });
  await expect(previous).toBeDisabled();
  await expect(activePane(page).locator(".large-file-viewer")).toContainText("0123456789abcdef");

  await next.click();
  await expect(status(page)).toHaveText("Loaded chunk 1.0 MB-2.0 MB of 25.0 MB");
  await expect(previous).toBeEnabled();
  await next.click();
  await expect(status(page)).toHaveText("Loaded chunk 2.0 MB-3.0 MB of 25.0 MB");
  await previous.click();
  await expect(status(page)).toHaveText("Loaded chunk 1.0 MB-2.0 MB of 25.0 MB");
  await previous.click();
  await expect(status(page)).toHaveText("Loaded chunk 0 B-1.0 MB of 25.0 MB");
  await expect(previous).toBeDisabled();
});

test("grammar marks appear in C, XML and INI files", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  const files = [
    { name: "main.c", text: "int main(void) {\n  return 0;\n}\n", mark: ".cm-ts-keyword", marked: /int|return/ },
    { name: "data.xml", text: '<?xml version="1.0"?>\n<root attr="v">text</root>\n', mark: ".cm-ts-keyword", marked: /xml|root|<|version/ },
    { name: "setup.ini", text: "[section]\nkey=value\n", mark: ".cm-ts-type", marked: /^section$/ },
  ];
  for (const file of files) writeFileSync(path.join(root, file.name), file.text);
  await openWorkbench(page, privateHost.url);
  for (const file of files) {
    await openFromTree(page, path.join(root, file.name));
    await expect(editorContent(page).locator(file.mark).first()).toBeVisible();
    const texts = await editorContent(page).locator(file.mark).allTextContents();
    expect(texts.some((text) => file.marked.test(text)), `${file.name}: ${texts.join(",")}`).toBe(true);
  }
});

test("the find bar takes a one-line selection, wraps and replaces; search results select their match", async ({
  hostPage: page,
  privateHost,
  workspaceDir: root,
}) => {
  const file = path.join(root, "find.txt");
  writeFileSync(file, "alpha beta\nbeta gamma\nbeta\n");
  await openWorkbench(page, privateHost.url);
  await openFromTree(page, file);

  await editorContent(page).click();
  await page.keyboard.press("Control+Home");
  for (let step = 0; step < 6; step++) await page.keyboard.press("ArrowRight");
  for (let step = 0; step < 4; step++) await page.keyboard.press("Shift+ArrowRight");
  await page.keyboard.press("Control+f");
  const bar = activePane(page).locator(".editor-find-bar");
  const query = bar.getByRole("textbox", { name: "Find" });
  await expect(query).toHaveValue("beta");
  await expect(query).toBeFocused();
  const findStatus = bar.locator(".editor-find-status");
  await expect(findStatus).toHaveText("3 matches");
  for (const expected of ["1 of 3", "2 of 3", "3 of 3", "1 of 3"]) {
    await query.press("Enter");
    await expect(findStatus).toHaveText(expected);
  }
  await query.press("Shift+Enter");
  await expect(findStatus).toHaveText("3 of 3");

  await bar.getByRole("button", { name: "Toggle Replace" }).click();
  await bar.getByRole("textbox", { name: "Replace with" }).fill("B.");
  await bar.getByRole("button", { name: "Replace All" }).click();
  await expect(findStatus).toHaveText("Replaced 3 occurrences");
  await expect(editorContent(page)).toContainText("alpha B.");
  await query.press("Escape");
  await expect(bar).toHaveCount(0);
  await page.keyboard.press("Control+s");
  await expect(page.locator(`.editor-tab[data-tab-id="${file}"]`)).not.toHaveClass(/dirty/);

  // A workspace search result opens with the query's length selected.
  const search = page.getByRole("searchbox", { name: "Search workspace" });
  await search.fill("gamma");
  await search.press("Enter");
  const result = page.locator(".file-tree-results .file-tree-result").first();
  await expect(result).toContainText("2:4 B. gamma");
  await result.click();
  await page.keyboard.press("Control+f");
  await expect(query).toHaveValue("gamma");
  await query.press("Escape");

  // Ctrl+Shift+F keeps the old query for a two-line selection and takes a one-line one.
  await page.keyboard.press("Control+Home");
  await page.keyboard.press("Shift+ArrowDown");
  await page.keyboard.press("Control+Shift+F");
  await expect(search).toHaveValue("gamma");
  await editorContent(page).click();
  await page.keyboard.press("Control+Home");
  await page.keyboard.press("Shift+End");
  await page.keyboard.press("Control+Shift+F");
  await expect(search).toHaveValue("alpha B.");
});

test("F12, Shift+F12 and Ctrl+click reach their targets in a CMake C++ project through clangd", async ({
  hostPage: page,
  privateHost,
  workspaceDir: root,
}) => {
  mkdirSync(path.join(root, "src"));
  mkdirSync(path.join(root, "include"));
  const header = path.join(root, "include", "shapes.h");
  const shapes = path.join(root, "src", "shapes.cpp");
  const main = path.join(root, "src", "main.cpp");
  writeFileSync(
    path.join(root, "CMakeLists.txt"),
    "cmake_minimum_required(VERSION 3.16)\nproject(shapes CXX)\nadd_executable(shapes src/main.cpp src/shapes.cpp)\ntarget_include_directories(shapes PRIVATE include)\n",
  );
  writeFileSync(header, "#pragma once\n\nint area(int width, int height);\n");
  writeFileSync(shapes, '#include "shapes.h"\n\nint area(int width, int height) {\n  return width * height;\n}\n');
  writeFileSync(main, '#include "shapes.h"\n\nint main() {\n  int a = area(2, 3);\n  return a - area(3, 2);\n}\n');
  // The header sits in include/, so clangd finds it only through the compile commands CMake writes.
  execFileSync("cmake", ["-S", root, "-B", path.join(root, "build"), "-G", "Ninja", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"], { stdio: "ignore" });
  expect(existsSync(path.join(root, "build", "compile_commands.json"))).toBe(true);
  await openWorkbench(page, privateHost.url);
  await page.locator(`.tree-row[data-tree-path="${path.join(root, "src")}"]`).click();
  await expect(page.locator(`.tree-row[data-tree-path="${main}"]`)).toBeVisible();

  const invoke = (command: string, args: unknown) =>
    page.evaluate(([name, value]) => window.__BRACKWEN__.invoke(name as string, value) as Promise<unknown>, [command, args] as const);
  expect(await invoke("lsp_status", { languageId: "cpp" })).toMatchObject({ available: true, server: "clangd" });
  const mainText = readFileSync(main, "utf8");
  const check = { path: main, languageId: "cpp", content: mainText, workspacePath: root, line: 4, column: 11 };
  expect(await invoke("lsp_diagnostics", { request: check })).toEqual([]);

  const currentLine = activePane(page).locator(".cm-lineNumbers .cm-activeLineGutter");
  const expectAt = async (file: string, line: number, message: string) => {
    await expect(page.locator(`.editor-group.active .editor-tab.active[data-tab-id="${file}"]`)).toBeVisible();
    await expect(currentLine).toHaveText(String(line));
    await expect(status(page)).toHaveText(message);
  };
  /** Puts the cursor on a line and column of the active editor. */
  const placeCursor = async (line: number, column: number) => {
    await editorContent(page).click();
    await page.keyboard.press("Control+Home");
    for (let step = 1; step < line; step++) await page.keyboard.press("ArrowDown");
    for (let step = 1; step < column; step++) await page.keyboard.press("ArrowRight");
    await expect(currentLine).toHaveText(String(line));
  };

  // F12 on the call in main.cpp lands on the definition in the other source file.
  await openFromTree(page, main);
  await placeCursor(4, 12);
  await page.keyboard.press("F12");
  await expectAt(shapes, 3, "Found 1 definition");

  // Shift+F12 on the second call opens the first of the document's references.
  await openFromTree(page, main);
  await placeCursor(5, 16);
  await page.keyboard.press("Shift+F12");
  await expectAt(main, 4, "Found 2 references");

  // Ctrl+click on the definition's name goes to the header's declaration.
  await openFromTree(page, shapes);
  const name = await editorContent(page).evaluate((content) => {
    const line = [...content.querySelectorAll(".cm-line")].find((node) => node.textContent?.startsWith("int area("));
    const walker = document.createTreeWalker(line!, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.textContent!.indexOf("area");
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at + 1);
      range.setEnd(node, at + 2);
      const box = range.getBoundingClientRect();
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    }
    return null;
  });
  expect(name).not.toBeNull();
  await page.keyboard.down("Control");
  await page.mouse.click(name!.x, name!.y);
  await page.keyboard.up("Control");
  await expectAt(header, 3, "Found 1 declaration");
});

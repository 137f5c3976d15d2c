import { appendFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import type { Page } from "@playwright/test";
import { answerConfirms, expect, workspaceTest as test } from "./fixtures";

// The explorer against the real file commands: every test has a test host of
// its own, started on a temporary workspace folder.

type Memory = { openPaths: string[]; workspaces: Record<string, { openPaths: string[] }> };

async function openExplorer(page: Page, url: string): Promise<void> {
  await page.addInitScript(() => {
    if (!localStorage.getItem("brackwen.locale")) localStorage.setItem("brackwen.locale", "en-US");
  });
  await page.goto(url);
  await expect(page.locator(".file-tree-list .tree-root-row")).toBeVisible();
}

const row = (page: Page, file: string) => page.locator(`.tree-row[data-tree-path="${file}"]`);

async function storedMemory(page: Page): Promise<Memory> {
  return JSON.parse((await page.evaluate(() => localStorage.getItem("brackwen.workspaceMemory"))) ?? "null") as Memory;
}

/** Answers every confirmation with `accept` and records its text. */
function answerDialogs(page: Page, accept: boolean | (() => boolean)): string[] {
  return answerConfirms(page, typeof accept === "function" ? () => accept() : accept);
}

async function nameDialog(page: Page, name: string): Promise<void> {
  const input = page.locator(".path-name-dialog input");
  await expect(input).toBeFocused();
  await input.fill(name);
  await input.press("Enter");
}

async function emitWatcherEvent(page: Page, root: string, paths: string[]): Promise<void> {
  await page.evaluate(
    ([event, payload]) => window.__BRACKWEN__.invoke("event.emit", { event, payload }),
    ["brackwen-workspace-files-changed", { root, paths, overflow: false }] as const,
  );
}

test("creates, renames, moves, copies and deletes entries on disk; a deleted folder's tabs leave the memory", async ({
  hostPage: page,
  privateHost,
  workspaceDir: root,
}) => {
  mkdirSync(path.join(root, "src"));
  mkdirSync(path.join(root, "docs"));
  writeFileSync(path.join(root, "src", "a.txt"), "alpha\n");
  const dialogs = answerDialogs(page, true);
  await openExplorer(page, privateHost.url);

  // New file at the root (nothing selected), opened at once.
  await page.getByRole("button", { name: "New File", exact: true }).click();
  await nameDialog(page, "hello.txt");
  await expect(row(page, `${root}/hello.txt`)).toBeVisible();
  expect(readFileSync(path.join(root, "hello.txt"), "utf8")).toBe("");
  await expect(page.locator(".status-message")).toHaveText("Opened hello.txt");

  // Inline rename with F2.
  await row(page, `${root}/hello.txt`).click();
  await page.keyboard.press("F2");
  const rename = page.locator(".tree-rename-input");
  await rename.fill("renamed.txt");
  await rename.press("Enter");
  await expect(row(page, `${root}/renamed.txt`)).toBeVisible();
  expect(existsSync(path.join(root, "hello.txt"))).toBe(false);
  expect(existsSync(path.join(root, "renamed.txt"))).toBe(true);
  await expect.poll(async () => (await storedMemory(page)).openPaths).toEqual([`${root}/renamed.txt`]);

  // Cut and paste into a folder.
  await row(page, `${root}/renamed.txt`).click();
  await page.keyboard.press("Control+x");
  await expect(page.locator(".file-tree-notice")).toHaveText("Cut: renamed.txt");
  await row(page, `${root}/docs`).click();
  await page.keyboard.press("Control+v");
  await expect(page.locator(".status-message")).toHaveText("Moved renamed.txt");
  expect(existsSync(path.join(root, "docs", "renamed.txt"))).toBe(true);
  expect(existsSync(path.join(root, "renamed.txt"))).toBe(false);
  await expect.poll(async () => (await storedMemory(page)).openPaths).toEqual([`${root}/docs/renamed.txt`]);

  // Dragging a file row onto another folder row moves it there.
  await row(page, `${root}/src`).click();
  const source = row(page, `${root}/src/a.txt`);
  const target = row(page, `${root}/docs`);
  const from = (await source.boundingBox())!;
  const to = (await target.boundingBox())!;
  await page.mouse.move(from.x + 20, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + 30, from.y + from.height / 2 + 8, { steps: 3 });
  await page.mouse.move(to.x + 30, to.y + to.height / 2, { steps: 5 });
  await page.mouse.up();
  await expect(page.locator(".status-message")).toHaveText("Moved a.txt");
  expect(existsSync(path.join(root, "docs", "a.txt"))).toBe(true);

  // Copy from the context menu.
  await row(page, `${root}/docs/a.txt`).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Copy", exact: true }).click();
  await expect(page.locator(".status-message")).toHaveText("Copied a-copy.txt");
  expect(readFileSync(path.join(root, "docs", "a-copy.txt"), "utf8")).toBe("alpha\n");

  // Deleting the folder closes its tabs and drops them from the memory.
  await row(page, `${root}/docs/a.txt`).click();
  await expect.poll(async () => (await storedMemory(page)).openPaths).toEqual([`${root}/docs/renamed.txt`, `${root}/docs/a.txt`]);
  await row(page, `${root}/docs`).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Delete", exact: true }).click();
  await expect.poll(() => existsSync(path.join(root, "docs"))).toBe(false);
  expect(dialogs).toEqual(["Delete docs?"]);
  await expect(row(page, `${root}/docs`)).toHaveCount(0);
  await expect.poll(async () => (await storedMemory(page)).openPaths).toEqual([]);
  expect((await storedMemory(page)).workspaces[root].openPaths).toEqual([]);
});

test("asks once before reloading a file changed outside, remembers a refusal and ignores equal content", async ({
  hostPage: page,
  privateHost,
  workspaceDir: root,
}) => {
  const file = path.join(root, "notes.txt");
  writeFileSync(file, "first\n");
  let accept = false;
  const dialogs = answerDialogs(page, () => accept);
  await openExplorer(page, privateHost.url);
  await row(page, file).click();
  await expect(page.locator(".status-message")).toHaveText("Opened notes.txt");

  // An outside append, then its watcher event: one question, declined.
  appendFileSync(file, "second\n");
  await emitWatcherEvent(page, root, [file]);
  await expect.poll(() => dialogs.length).toBe(1);
  expect(dialogs[0]).toBe("notes.txt was modified outside Brackwen. Reload this file? Unsaved changes will be overwritten.");

  // The same disk version does not ask again.
  await emitWatcherEvent(page, root, [file]);
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await expect(page.locator(".status-message")).toHaveText("Opened notes.txt");
  expect(dialogs).toHaveLength(1);

  // A further change asks again; accepted, the tab takes the disk text.
  accept = true;
  appendFileSync(file, "third\n");
  await emitWatcherEvent(page, root, [file]);
  await expect(page.locator(".status-message")).toHaveText("Reloaded notes.txt");
  expect(dialogs).toHaveLength(2);

  // Rewriting the same content only refreshes the metadata.
  writeFileSync(file, "first\nsecond\nthird\n");
  await emitWatcherEvent(page, root, [file]);
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await expect(page.locator(".status-message")).toHaveText("Reloaded notes.txt");
  expect(dialogs).toHaveLength(2);
});

test("a reload restores the remembered tabs and skips a file deleted meanwhile", async ({
  hostPage: page,
  privateHost,
  workspaceDir: root,
}) => {
  for (const name of ["one.txt", "two.txt", "three.txt"]) writeFileSync(path.join(root, name), `${name}\n`);
  await openExplorer(page, privateHost.url);
  for (const name of ["one.txt", "two.txt", "three.txt"]) {
    await row(page, `${root}/${name}`).click();
    await expect(page.locator(".status-message")).toHaveText(`Opened ${name}`);
  }
  await expect.poll(async () => (await storedMemory(page)).openPaths).toHaveLength(3);
  rmSync(path.join(root, "two.txt"));
  await page.reload();
  await expect(page.locator(".status-message")).toHaveText("Restored previous session: 2 tabs");
  await expect.poll(async () => (await storedMemory(page)).openPaths).toEqual([`${root}/one.txt`, `${root}/three.txt`]);
  await expect(row(page, `${root}/three.txt`)).toHaveAttribute("aria-selected", "true");
});

test("search skips node_modules and .git, and 200 hits show 80 rows", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  for (const folder of ["node_modules", ".git", "src"]) mkdirSync(path.join(root, folder));
  writeFileSync(path.join(root, "node_modules", "dep.js"), "needle in a dependency\n");
  writeFileSync(path.join(root, ".git", "config"), "needle in git\n");
  writeFileSync(path.join(root, "src", "one.txt"), "a needle here\n");
  await openExplorer(page, privateHost.url);

  const field = page.getByRole("searchbox", { name: "Search workspace" });
  await field.fill("needle");
  await field.press("Enter");
  await expect(page.locator(".status-message")).toHaveText("Found 1 match");
  const results = page.locator(".file-tree-results .file-tree-result");
  await expect(results).toHaveCount(1);
  await expect(results.first()).toContainText("src/one.txt");
  await expect(results.first()).toContainText("1:3 a needle here");

  writeFileSync(path.join(root, "src", "many.txt"), Array.from({ length: 250 }, (_, index) => `line ${index} needle`).join("\n"));
  await field.press("Enter");
  await expect(page.locator(".status-message")).toHaveText("Found 200 matches");
  await expect(results).toHaveCount(80);
  await expect(results.first().locator(".file-tree-result-index")).toHaveText("1");
  await expect(results.last().locator(".file-tree-result-index")).toHaveText("80");

  // Opening a result opens its file.
  await results.nth(1).click();
  await expect(page.locator(".status-message")).toHaveText(/^Opened /);
});

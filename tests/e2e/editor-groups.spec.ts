import { mkdirSync, readFileSync, statSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import type { Locator, Page } from "@playwright/test";
import { expect, mockScript, uniqueMarker, workspaceTest as test, writeProviders } from "./fixtures";

// The editor workbench against the real file commands: every test has a test
// host of its own, started on a temporary workspace folder.

async function openWorkbench(page: Page, url: string): Promise<void> {
  await page.addInitScript(() => {
    if (!localStorage.getItem("brackwen.locale")) localStorage.setItem("brackwen.locale", "en-US");
  });
  await page.goto(url);
  await expect(page.locator(".file-tree-list .tree-root-row")).toBeVisible();
}

const row = (page: Page, file: string) => page.locator(`.tree-row[data-tree-path="${file}"]`);
const groups = (page: Page) => page.locator("[data-editor-group-id]");
const tabsOf = (group: Locator) => group.locator(".editor-tab .editor-tab-name");
const status = (page: Page) => page.locator(".status-message");

async function openFromTree(page: Page, file: string): Promise<void> {
  await row(page, file).click();
  await expect(page.locator(`.editor-group.active .editor-tab.active[data-tab-id="${file}"]`)).toBeVisible();
}

/** A pointer drag by the mouse, in steps, from one point to another. */
async function dragBy(page: Page, from: { x: number; y: number }, to: { x: number; y: number }): Promise<void> {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 4 });
  await page.mouse.up();
}

async function centre(locator: Locator): Promise<{ x: number; y: number }> {
  const box = (await locator.boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

test("Ctrl+\\ and tab drags split and move; a 3 px move starts no drag; closing the last tab of a split collapses it", async ({
  hostPage: page,
  privateHost,
  workspaceDir: root,
}) => {
  for (const name of ["a.txt", "b.txt", "c.txt"]) writeFileSync(path.join(root, name), `${name}\n`);
  await openWorkbench(page, privateHost.url);
  for (const name of ["a.txt", "b.txt", "c.txt"]) await openFromTree(page, path.join(root, name));
  await expect(groups(page)).toHaveCount(1);

  await page.keyboard.press("Control+Backslash");
  await expect(groups(page)).toHaveCount(2);
  await expect(page.locator(".editor-split-row")).toHaveCount(1);
  await expect(tabsOf(groups(page).nth(0))).toHaveText(["a.txt", "b.txt"]);
  await expect(tabsOf(groups(page).nth(1))).toHaveText(["c.txt"]);
  await expect(status(page)).toHaveText("Split editor right");

  // A 3 px move is a click: nothing moves.
  const tabB = groups(page).nth(0).locator(".editor-tab", { hasText: "b.txt" });
  const start = await centre(tabB);
  await dragBy(page, start, { x: start.x + 3, y: start.y });
  await expect(tabsOf(groups(page).nth(0))).toHaveText(["a.txt", "b.txt"]);
  await expect(page.locator(".editor-tab-drag-label")).toHaveCount(0);

  // Onto the left half of c.txt in the other bar: before it.
  const tabC = groups(page).nth(1).locator(".editor-tab", { hasText: "c.txt" });
  const cBox = (await tabC.boundingBox())!;
  await dragBy(page, await centre(groups(page).nth(0).locator(".editor-tab", { hasText: "a.txt" })), { x: cBox.x + 4, y: cBox.y + cBox.height / 2 });
  await expect(tabsOf(groups(page).nth(0))).toHaveText(["b.txt"]);
  await expect(tabsOf(groups(page).nth(1))).toHaveText(["a.txt", "c.txt"]);

  // The last tab of the first group onto the lower left of the second group's
  // body (relative x < relative y): a split below, and the emptied group goes.
  const body = (await groups(page).nth(1).locator(".editor-group-body").boundingBox())!;
  await dragBy(page, await centre(groups(page).nth(0).locator(".editor-tab", { hasText: "b.txt" })), {
    x: body.x + body.width * 0.2,
    y: body.y + body.height * 0.8,
  });
  await expect(groups(page)).toHaveCount(2);
  await expect(page.locator(".editor-split-column")).toHaveCount(1);
  await expect(tabsOf(groups(page).nth(0))).toHaveText(["a.txt", "c.txt"]);
  await expect(tabsOf(groups(page).nth(1))).toHaveText(["b.txt"]);

  // Closing the only tab of the lower group collapses the split.
  await groups(page).nth(1).getByRole("button", { name: "Close b.txt" }).click();
  await expect(groups(page)).toHaveCount(1);
  await expect(page.locator(".editor-split")).toHaveCount(0);
  await expect(tabsOf(groups(page).nth(0))).toHaveText(["a.txt", "c.txt"]);
});

const OLD = new Date("2001-01-01T00:00:00Z");

test("Ctrl+S rewrites clean gbk and utf-8-bom files byte for byte and writes nothing for PDF and image tabs", async ({
  hostPage: page,
  privateHost,
  workspaceDir: root,
}) => {
  const files = {
    "gbk.txt": Buffer.from([0xd6, 0xd0, 0xce, 0xc4, 0x0a, 0x61, 0x62, 0x63, 0x0a]),
    "bom.txt": Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from("hello\r\nworld\n")]),
    "doc.pdf": Buffer.from("%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"),
    "dot.png": Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64"),
  };
  for (const [name, bytes] of Object.entries(files)) {
    writeFileSync(path.join(root, name), bytes);
    utimesSync(path.join(root, name), OLD, OLD);
  }
  await openWorkbench(page, privateHost.url);
  const mtime = (name: string) => statSync(path.join(root, name)).mtimeMs;

  for (const name of ["doc.pdf", "dot.png"]) {
    await openFromTree(page, path.join(root, name));
    await page.keyboard.press("Control+s");
  }
  for (const name of ["gbk.txt", "bom.txt"]) {
    await openFromTree(page, path.join(root, name));
    await page.keyboard.press("Control+s");
    await expect(status(page)).toHaveText(`Saved ${name}`);
    expect(mtime(name)).toBeGreaterThan(OLD.getTime());
    expect(readFileSync(path.join(root, name)).equals(files[name as keyof typeof files])).toBe(true);
    await expect(page.locator(`.editor-tab[data-tab-id="${path.join(root, name)}"]`)).not.toHaveClass(/dirty/);
  }
  // The text saves came after the Ctrl+S on the PDF and image tabs: those wrote nothing.
  for (const name of ["doc.pdf", "dot.png"]) {
    expect(mtime(name)).toBe(OLD.getTime());
    expect(readFileSync(path.join(root, name)).equals(files[name as keyof typeof files])).toBe(true);
  }
});

test("Alt+Left, Alt+Right and the top bar's buttons move between two files", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  writeFileSync(path.join(root, "one.txt"), "one\n");
  writeFileSync(path.join(root, "two.txt"), "two\n");
  await openWorkbench(page, privateHost.url);
  const back = page.getByRole("button", { name: "Go back (Alt+Left)" });
  const forward = page.getByRole("button", { name: "Go forward (Alt+Right)" });
  await expect(back).toBeDisabled();
  await openFromTree(page, path.join(root, "one.txt"));
  await openFromTree(page, path.join(root, "two.txt"));
  const active = page.locator(".editor-group.active .editor-tab.active .editor-tab-name");
  await expect(back).toBeEnabled();
  await expect(forward).toBeDisabled();

  await page.keyboard.press("Alt+ArrowLeft");
  await expect(active).toHaveText("one.txt");
  await expect(forward).toBeEnabled();
  await page.keyboard.press("Alt+ArrowRight");
  await expect(active).toHaveText("two.txt");
  await back.click();
  await expect(active).toHaveText("one.txt");
  await expect(back).toBeDisabled();
  await forward.click();
  await expect(active).toHaveText("two.txt");
  await expect(forward).toBeDisabled();
});

test("a desktop drop opens the file in the group under the position and ignores drops outside a group", async ({
  hostPage: page,
  privateHost,
  workspaceDir: root,
}) => {
  for (const name of ["a.txt", "b.txt", "dropped.txt", "outside.txt"]) writeFileSync(path.join(root, name), `${name}\n`);
  await openWorkbench(page, privateHost.url);
  await openFromTree(page, path.join(root, "a.txt"));
  await openFromTree(page, path.join(root, "b.txt"));
  await page.keyboard.press("Control+Backslash");
  await expect(groups(page)).toHaveCount(2);
  const drop = async (file: string, position: { x: number; y: number }) =>
    page.evaluate(
      ([payload]) => window.__BRACKWEN__.invoke("event.emit", { event: "brackwen://webview/drag-drop", payload }),
      [{ type: "drop", paths: [file], position }] as const,
    );
  // Onto the tree (no group there): ignored.
  await drop(path.join(root, "outside.txt"), await centre(page.locator(".file-tree-list")));
  await drop(path.join(root, "dropped.txt"), await centre(groups(page).nth(0).locator(".editor-group-body")));
  await expect(tabsOf(groups(page).nth(0))).toHaveText(["a.txt", "dropped.txt"]);
  await expect(tabsOf(groups(page).nth(1))).toHaveText(["b.txt"]);
  await expect(page.locator(`.editor-tab[data-tab-id="${path.join(root, "outside.txt")}"]`)).toHaveCount(0);
});

test("the breadcrumb path menu lists the folder, enters a subfolder and comes back; the symbol menu lists a C file's functions", async ({
  hostPage: page,
  privateHost,
  workspaceDir: root,
}) => {
  mkdirSync(path.join(root, "src", "inner"), { recursive: true });
  writeFileSync(path.join(root, "src", "inner", "deep.txt"), "deep\n");
  writeFileSync(
    path.join(root, "src", "main.c"),
    ["#include <stdio.h>", "", "static int helper(int value)", "{", "    if (value > 1) {", "        return value;", "    }", "    return 0;", "}", "", "int main(void) {", '    printf("{ %d\\n", helper(2));', "    return 0;", "}", ""].join("\n"),
  );
  await openWorkbench(page, privateHost.url);
  await row(page, path.join(root, "src")).click();
  await openFromTree(page, path.join(root, "src", "main.c"));
  const bar = page.locator(".editor-pane:not([hidden]) .editor-breadcrumbs");
  await expect(bar.locator(".breadcrumb-segment:not(.breadcrumb-symbol)")).toHaveText([path.basename(root), "src", "main.c"]);

  await bar.locator(`.breadcrumb-segment[data-breadcrumb-path="${path.join(root, "src")}"]`).click();
  const menu = bar.locator(".breadcrumb-menu");
  await expect(menu.locator(".breadcrumb-menu-item")).toHaveText(["inner/", "main.c"]);
  await expect(menu.locator(".breadcrumb-menu-item.current")).toHaveText("main.c");
  await menu.getByRole("menuitem", { name: "inner/" }).click();
  await expect(menu.locator(".breadcrumb-menu-item")).toHaveText(["‹ Back", "deep.txt"]);
  await menu.getByRole("menuitem", { name: "‹ Back" }).click();
  await expect(menu.locator(".breadcrumb-menu-item")).toHaveText(["inner/", "main.c"]);
  await page.keyboard.press("Escape");
  await expect(menu).toHaveCount(0);

  await bar.getByRole("button", { name: "Symbols" }).click();
  await expect(bar.locator(".breadcrumb-menu .breadcrumb-menu-item > span:first-child")).toHaveText(["helper", "main"]);
});

test("a web tab's frame carries the sandbox and referrer attributes; a link to the page's own origin is refused", async ({
  hostPage: page,
  privateHost,
}) => {
  writeProviders(privateHost);
  const marker = uniqueMarker("web");
  const own = new URL("/own.html", privateHost.url).href;
  await mockScript({ route: "any", when: marker, turn: { text: [`[remote](http://127.0.0.1:9/docs/page.html) and [own](${own})`] } });
  await openWorkbench(page, privateHost.url);
  await expect(page.locator(".agent-pane")).toHaveAttribute("data-session-state", "ready");
  await page.locator(".agent-message-input").fill(`open ${marker}`);
  await page.locator(".agent-message-input").press("Enter");
  const answer = page.locator(".agent-message.assistant").last();
  await expect(answer).toHaveAttribute("data-status", "done");

  await answer.getByRole("link", { name: "remote" }).click();
  const frame = page.locator("iframe.editor-web-frame");
  await expect(frame).toHaveAttribute("sandbox", "allow-forms allow-modals allow-same-origin allow-scripts");
  await expect(frame).toHaveAttribute("referrerpolicy", "no-referrer-when-downgrade");
  await expect(frame).toHaveAttribute("src", "http://127.0.0.1:9/docs/page.html");
  await expect(page.locator(".editor-tab.active .editor-tab-name")).toHaveText("page.html");
  await expect(status(page)).toHaveText("Opened web page: http://127.0.0.1:9/docs/page.html");

  await answer.getByRole("link", { name: "own" }).click();
  await expect(status(page)).toHaveText("Only http and https links can be opened in web tabs");
  await expect(page.locator(".editor-tab")).toHaveCount(1);
});

import { writeFileSync } from "node:fs";
import path from "node:path";
import type { Locator, Page } from "@playwright/test";
import { expect, workspaceTest as test } from "./fixtures";

// Views that load on first use (the text editor, the image preview, the
// terminal panel) show once loaded, without a tab switch, after a workspace
// search: a file opened into the right group of a split, from a search
// result and from the tree, with the editor shown and with the editor coming
// back from the side-panels layout (its restore animation runs while the new
// pane mounts), and New Terminal.

const BODY = Array.from({ length: 60 }, (_, i) => `line ${i + 1}: the quick brown fox jumps over the lazy dog, 0123456789`).join("\n");

// A 64x48 PNG in four colours, so that a drawn preview is not one colour.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAEAAAAAwCAIAAAAuKetIAAAAVElEQVR42u3PMQ0AIAwAMJRwTwQikIgcREwEEvCwZF+TGujIiFZxVqshICAgICAgICAgICAgICAgIFAKxM5W785WAgICAgICAgICAgICAgICAgIlH1wFDvH0iwwfAAAAAElFTkSuQmCC",
  "base64",
);

async function openWorkbench(page: Page, url: string): Promise<void> {
  await page.addInitScript(() => {
    if (!localStorage.getItem("brackwen.locale")) localStorage.setItem("brackwen.locale", "en-US");
  });
  await page.setViewportSize({ width: 1600, height: 900 });
  await page.goto(url);
  await expect(page.locator(".file-tree-list .tree-root-row")).toBeVisible();
}

const workbench = (page: Page) => page.locator("main.workbench");
const groups = (page: Page) => page.locator("[data-editor-group-id]");
const shownPane = (group: Locator) => group.locator(".editor-pane:not([hidden])");

/**
 * The pixels of the shown pane's `selector` box (clipped to the pane) that
 * differ from the box's most frequent colour, read from a screenshot of the
 * page decoded in the page itself.
 */
async function drawnPixels(page: Page, group: Locator, selector: string): Promise<number> {
  const clip = await shownPane(group).evaluate((pane, inner) => {
    const outer = pane.querySelector(".editor-host")!.getBoundingClientRect();
    const box = pane.querySelector(inner)?.getBoundingClientRect() ?? outer;
    const left = Math.max(outer.left, box.left) + 1, top = Math.max(outer.top, box.top) + 1;
    const right = Math.min(outer.right, box.right) - 1, bottom = Math.min(outer.bottom, box.bottom) - 1;
    return { x: left, y: top, width: Math.max(1, right - left), height: Math.max(1, bottom - top) };
  }, selector);
  const shot = await page.screenshot({ clip, animations: "allow" });
  return page.evaluate(async (data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d")!;
    context.drawImage(bitmap, 0, 0);
    const pixels = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const counts = new Map<number, number>();
    for (let at = 0; at < pixels.length; at += 4) {
      const key = (pixels[at] << 16) | (pixels[at + 1] << 8) | pixels[at + 2];
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    return pixels.length / 4 - Math.max(...counts.values());
  }, shot.toString("base64"));
}

/** The right group's pane shows `name` and draws it (no other tab is chosen meanwhile). */
async function expectDrawnInRightGroup(page: Page, name: string, selector: string): Promise<void> {
  const right = groups(page).nth(1);
  await expect(right.locator(".editor-tab.active .editor-tab-name")).toHaveText(name);
  await expect(shownPane(right).locator(selector)).toBeVisible();
  // Once the animation has settled, the box holds the drawn file.
  await expect(page.locator("html")).not.toHaveAttribute("data-workbench-panel-transition", /.*/, { timeout: 3000 });
  await expect.poll(() => drawnPixels(page, right, selector), { timeout: 3000 }).toBeGreaterThan(300);
}

async function search(page: Page, query: string): Promise<Locator> {
  const field = page.getByRole("searchbox", { name: "Search workspace" });
  await field.fill(query);
  await field.press("Enter");
  const result = page.locator(".file-tree-results .file-tree-result").first();
  await expect(result).toBeVisible();
  return result;
}

/** `first` opened from the tree and split right with Ctrl+\, then the editor hidden again when asked. */
async function splitFirst(page: Page, root: string, first: string, hide: boolean): Promise<void> {
  if (hide) await expect(workbench(page)).toHaveAttribute("data-panel-mode", "side-panels");
  await page.locator(`.tree-row[data-tree-path="${path.join(root, first)}"]`).click();
  await expect(page.locator(".editor-tab.active .editor-tab-name")).toHaveText(first);
  await page.keyboard.press("Control+Backslash");
  await expect(groups(page)).toHaveCount(2);
  await expect(groups(page).nth(1)).toHaveClass(/active/);
  if (!hide) return;
  await page.getByRole("button", { name: "Open terminal panel" }).click();
  await page.getByRole("button", { name: "Hide editor and attach side panels" }).click();
  await expect(workbench(page)).toHaveAttribute("data-panel-mode", "side-panels");
  await expect(page.locator("html")).not.toHaveAttribute("data-workbench-panel-transition", /.*/, { timeout: 3000 });
}

// Each file below is the first of its kind in the session, so its view is
// loaded and mounted for the first time in the new group, after a search
// has filled the results.
for (const hide of [false, true]) {
  const layout = hide ? "the editor coming back from side panels" : "the editor shown";
  test(`the first text file, from a search result, draws at once in a new right group, ${layout}`, async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    writeFileSync(path.join(root, "picture.png"), PNG);
    writeFileSync(path.join(root, "found.txt"), `needle7 here\n${BODY}\n`);
    await openWorkbench(page, privateHost.url);
    await splitFirst(page, root, "picture.png", hide);
    await (await search(page, "needle7")).click();
    await expect(workbench(page)).toHaveAttribute("data-panel-mode", "editor");
    await expectDrawnInRightGroup(page, "found.txt", ".cm-content");
  });

  test(`the first image, from the tree after a search, draws at once in a new right group, ${layout}`, async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    writeFileSync(path.join(root, "base.txt"), `base needle8\n${BODY}\n`);
    writeFileSync(path.join(root, "picture.png"), PNG);
    await openWorkbench(page, privateHost.url);
    await splitFirst(page, root, "base.txt", hide);
    await search(page, "needle8");
    await page.locator(`.tree-row[data-tree-path="${path.join(root, "picture.png")}"]`).click();
    await expect(workbench(page)).toHaveAttribute("data-panel-mode", "editor");
    await expectDrawnInRightGroup(page, "picture.png", ".image-preview img");
  });
}

test("New Terminal after a workspace search shows the terminal and its shell", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  writeFileSync(path.join(root, "base.txt"), `base needle9\n${BODY}\n`);
  await openWorkbench(page, privateHost.url);
  await search(page, "needle9");
  await page.locator(".topbar-menu .menu-trigger", { hasText: "Terminal" }).click();
  await page.locator(".menu-dropdown [role=menuitem]", { hasText: "New Terminal" }).click();
  await expect(page.locator(".terminal-panel")).toBeVisible();
  await expect(page.locator(".status-message")).toHaveText("Terminal started");
});

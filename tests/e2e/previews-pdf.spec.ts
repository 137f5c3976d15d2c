import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, workspaceTest as test } from "./fixtures";

// The PDF and image previews against the real file commands: every test has
// a test host of its own on a temporary workspace folder holding the files it
// opens. The fixtures are written once per worker by tests/fixtures/pdf/make.sh.

let fixtures = "";
test.beforeAll(() => {
  fixtures = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-pdf-fixtures-"));
  execFileSync(path.resolve(import.meta.dirname, "../fixtures/pdf/make.sh"), [fixtures], { stdio: "inherit" });
});
test.afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

const row = (page: Page, file: string) => page.locator(`.tree-row[data-tree-path="${file}"]`);
const stage = (page: Page) => page.locator(".pdf-preview-stage");
const area = (page: Page) => page.locator(".pdf-preview-area");
const pageField = (page: Page) => page.locator(".pdf-preview-page");
const menuItem = (page: Page, name: string | RegExp) => page.locator(".context-menu").getByRole("menuitem", { name });

/** Copies `name` from the fixtures into the workspace and opens it from the file tree. */
async function openFixture(page: Page, url: string, root: string, name: string): Promise<string> {
  const file = path.join(root, name);
  copyFileSync(path.join(fixtures, name), file);
  await page.goto(url);
  await expect(page.locator(".file-tree-list .tree-root-row")).toBeVisible();
  await row(page, file).click();
  return file;
}

/** English texts, and a clipboard that records what is written to it. */
async function prepare(page: Page): Promise<void> {
  await page.addInitScript(() => {
    localStorage.setItem("brackwen.locale", "en-US");
    const written: { text?: string; types?: string[]; png?: number[] }[] = [];
    (window as unknown as { __written: typeof written }).__written = written;
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: {
        writeText: async (text: string) => void written.push({ text }),
        readText: async () => "",
        write: async (items: ClipboardItem[]) => {
          for (const item of items) {
            const blob = await item.getType("image/png");
            written.push({ types: [...item.types], png: [...new Uint8Array(await blob.arrayBuffer()).subarray(0, 8)] });
          }
        },
      },
    });
  });
}

const written = (page: Page) => page.evaluate(() => (window as unknown as { __written: { text?: string; types?: string[]; png?: number[] }[] }).__written);

/** Waits until page `n` is drawn with its text layer. */
async function drawn(page: Page, n: number): Promise<void> {
  await expect(stage(page)).toHaveAttribute("data-page", String(n));
  await expect(stage(page)).toHaveAttribute("data-drawn", "true");
  await expect(stage(page).locator(".textLayer span").first()).toBeAttached();
}

/** Opens the preview's context menu over the page, as a right click does. */
async function contextMenu(page: Page): Promise<void> {
  await stage(page).evaluate((element) => {
    const box = element.getBoundingClientRect();
    element.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 20, button: 2 }));
  });
  await expect(page.locator(".context-menu")).toBeVisible();
}

/** Selects from the start of the text layer to the end of `to` (a selector, anywhere in the page), or to the layer's end. */
async function select(page: Page, to?: string): Promise<void> {
  await page.evaluate((selector) => {
    const spans = document.querySelectorAll(".pdf-preview-stage .textLayer span");
    const start = spans[0].firstChild!;
    const end = (selector ? document.querySelector(selector)! : spans[spans.length - 1]).firstChild!;
    window.getSelection()!.setBaseAndExtent(start, 0, end, end.textContent!.length);
  }, to ?? null);
}

test.describe("PDF preview", () => {
  test("the outline jumps to explicit, named and numeric destinations and shows items without one disabled", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    await prepare(page);
    await openFixture(page, privateHost.url, root, "book.pdf");
    await drawn(page, 1);
    await expect(page.locator(".pdf-preview-count")).toHaveText(" / 300");
    await page.getByRole("button", { name: "Bookmarks" }).click();
    const outline = page.locator(".pdf-outline");
    const cases = [
      { title: "Named chapter 150", page: 150 },
      { title: "Untitled", page: 10 },
      { title: "Introduction", page: 1 },
    ];
    for (const item of cases) {
      await outline.getByRole("button", { name: item.title, exact: true }).click();
      await drawn(page, item.page);
      await expect(pageField(page)).toHaveValue(String(item.page));
    }
    await expect(outline.getByRole("button", { name: "Notes", exact: true })).toBeDisabled();
    // A leaf's toggle is disabled; a parent's opens its children.
    await expect(outline.locator('[data-path="0"] .pdf-outline-toggle')).toBeDisabled();
    await expect(outline.getByRole("button", { name: "Appendix by name" })).toHaveCount(0);
    await outline.locator('[data-path="1"] .pdf-outline-toggle').click();
    await outline.getByRole("button", { name: "Appendix by name" }).click();
    await drawn(page, 280);
    await outline.getByRole("button", { name: "Chapter 42", exact: true }).click();
    await drawn(page, 42);
    await outline.locator(".pdf-outline-header button").click();
    await expect(outline).toHaveCount(0);
  });

  test("a 20,000-character selection hands on and copies 12,000 characters; one ending outside the page gives none", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    await prepare(page);
    const file = await openFixture(page, privateHost.url, root, "book.pdf");
    await drawn(page, 1);
    await page.getByRole("button", { name: "Next page" }).click();
    await drawn(page, 2);
    await select(page);
    const length = await page.evaluate(() => window.getSelection()!.toString().length);
    expect(length).toBeGreaterThanOrEqual(20_000);

    await contextMenu(page);
    await menuItem(page, "Copy selected text").click();
    await expect.poll(async () => (await written(page)).at(-1)?.text?.length).toBe(12_000);
    const copied = (await written(page)).at(-1)!.text!;
    expect(copied.startsWith("L000 abcdefghij")).toBe(true);

    await contextMenu(page);
    await menuItem(page, "Add selection to Agent Chat").click();
    const chip = page.locator(".agent-context-chip.selection");
    await expect(chip).toHaveAttribute("data-reference-id", `selection:${file}:0:${length}`);
    await expect(chip).toContainText("book.pdf:2:1-2:12001");

    // From inside the page to the toolbar: nothing is selected for the agent.
    await select(page, ".pdf-preview-name");
    await contextMenu(page);
    await expect(menuItem(page, "Copy selected text")).toBeDisabled();
    await expect(menuItem(page, "Add selection to Agent Chat")).toBeDisabled();
    await expect(menuItem(page, /Copy page image/)).toBeEnabled();
  });

  test("Ctrl+wheel stops at 300 % and six quick notches turn one page", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    await prepare(page);
    await openFixture(page, privateHost.url, root, "book.pdf");
    await drawn(page, 1);
    const zoomIn = page.getByRole("button", { name: "Zoom in" });
    // Ten steps of 0.2 from 1.15 reach the limit.
    for (let step = 0; step < 10; step += 1) await zoomIn.click();
    await expect(zoomIn).toBeDisabled();
    await expect(page.locator(".pdf-preview-scale")).toHaveText("300%");
    const wheel = (events: { deltaX?: number; deltaY: number; ctrlKey?: boolean }[]) =>
      area(page).evaluate(
        (element, list) => list.map((init) => !element.dispatchEvent(new WheelEvent("wheel", { bubbles: true, cancelable: true, ...init }))),
        events,
      );
    expect(await wheel([{ deltaY: -100, ctrlKey: true }, { deltaY: -100, ctrlKey: true }])).toEqual([true, true]);
    await expect(page.locator(".pdf-preview-scale")).toHaveText("300%");
    // A horizontal Ctrl gesture is consumed and changes nothing; a vertical one zooms out.
    expect(await wheel([{ deltaX: 100, deltaY: 10, ctrlKey: true }])).toEqual([true]);
    await expect(page.locator(".pdf-preview-scale")).toHaveText("300%");
    await wheel([{ deltaY: 100, ctrlKey: true }]);
    await expect(page.locator(".pdf-preview-scale")).toHaveText("290%");

    // Six notches dispatched in one task fall within one turning delay.
    const consumed = await wheel(Array.from({ length: 6 }, () => ({ deltaY: 100 })));
    expect(consumed).toEqual([true, true, true, true, true, true]);
    await drawn(page, 2);
    // Below the smallest movement the wheel is left to the page.
    expect(await wheel([{ deltaY: 5 }])).toEqual([false]);
    await expect(stage(page)).toHaveAttribute("data-page", "2");
  });

  test("the JPEG 2000 and CJK documents render from the app's own origin with no missing file", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    await prepare(page);
    const origin = new URL(privateHost.url).origin;
    const foreign: string[] = [];
    const missing: string[] = [];
    const requested: string[] = [];
    page.on("request", (request) => {
      const url = request.url();
      requested.push(url);
      if (!url.startsWith("data:") && !url.startsWith("blob:") && new URL(url).origin !== origin) foreign.push(url);
    });
    page.on("response", (response) => {
      if (response.status() === 404) missing.push(response.url());
    });
    await openFixture(page, privateHost.url, root, "jpx.pdf");
    await expect(stage(page)).toHaveAttribute("data-drawn", "true");
    // The picture covers part of the page: its pixels are not all white.
    const coloured = await stage(page).locator("canvas").evaluate((canvas: HTMLCanvasElement) => {
      const context = canvas.getContext("2d")!;
      const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
      let count = 0;
      for (let index = 0; index < data.length; index += 4) if (data[index] < 200 || data[index + 2] < 200) count += 1;
      return count;
    });
    expect(coloured).toBeGreaterThan(1000);
    await expect(page.locator(".pdf-preview-error")).toHaveCount(0);

    const cjk = path.join(root, "cjk.pdf");
    copyFileSync(path.join(fixtures, "cjk.pdf"), cjk);
    await page.keyboard.press("Escape");
    await row(page, cjk).click();
    await expect(page.locator(`.editor-pane[data-tab-id="${cjk}"] .pdf-preview-stage`)).toHaveAttribute("data-drawn", "true");
    await expect(page.locator(`.editor-pane[data-tab-id="${cjk}"] .textLayer`)).toContainText("你好，世界");
    expect(requested.some((url) => url.includes("/pdfjs/cmaps/UniGB-UCS2-H.bcmap"))).toBe(true);
    expect(requested.some((url) => url.includes("/pdfjs/build/pdf.worker.min.mjs"))).toBe(true);
    expect(foreign).toEqual([]);
    expect(missing).toEqual([]);
  });

  test("documents opened one after another share one PDF worker that outlives their tabs", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    await prepare(page);
    const workers: { url: string; closed: boolean }[] = [];
    page.on("worker", (worker) => {
      if (!worker.url().includes("/pdfjs/build/pdf.worker.min.mjs")) return;
      const entry = { url: worker.url(), closed: false };
      workers.push(entry);
      worker.on("close", () => (entry.closed = true));
    });
    const book = await openFixture(page, privateHost.url, root, "book.pdf");
    await drawn(page, 1);
    // Closing the tab ends its document, not the worker the next one opens on.
    await page.locator(`.editor-tab[data-tab-id="${book}"] .editor-tab-close`).click();
    await expect(page.locator(`.editor-tab[data-tab-id="${book}"]`)).toHaveCount(0);
    for (const name of ["cjk.pdf", "jpx.pdf", "book.pdf"]) {
      const file = path.join(root, name);
      copyFileSync(path.join(fixtures, name), file);
      await row(page, file).click();
      await expect(page.locator(`.editor-pane[data-tab-id="${file}"] .pdf-preview-stage`)).toHaveAttribute("data-drawn", "true");
    }
    await expect(page.locator(`.editor-pane[data-tab-id="${path.join(root, "cjk.pdf")}"] .textLayer`)).toContainText("你好，世界");
    expect(workers).toEqual([{ url: expect.stringContaining("/pdfjs/build/pdf.worker.min.mjs"), closed: false }]);
  });

  test("without Promise.withResolvers the runtime notice replaces the page", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    await prepare(page);
    await page.addInitScript(() => delete (Promise as { withResolvers?: unknown }).withResolvers);
    await openFixture(page, privateHost.url, root, "book.pdf");
    await expect(page.getByRole("alert").filter({ hasText: "This web view is too old for PDF previews" })).toBeVisible();
    await expect(page.getByRole("button", { name: "Open the user guide" })).toBeVisible();
    await expect(stage(page)).toBeHidden();
    await expect(stage(page)).toHaveAttribute("data-drawn", "false");
  });
});

test.describe("image preview", () => {
  const preview = (page: Page) => page.locator(".image-preview");
  const scaleOf = async (page: Page) => Number(await preview(page).getAttribute("data-scale"));
  const fitOf = async (page: Page) => Number(await preview(page).getAttribute("data-fit"));

  test("a very large PNG opens fitted, keeps a user zoom across a resize, and Fit refits it", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    await prepare(page);
    await page.setViewportSize({ width: 1400, height: 900 });
    await openFixture(page, privateHost.url, root, "big.png");
    await expect(preview(page)).not.toHaveAttribute("data-fit", "");
    const fit = await fitOf(page);
    expect(fit).toBeGreaterThan(0);
    expect(fit).toBeLessThan(0.2);
    await expect.poll(() => scaleOf(page)).toBeCloseTo(fit, 4);

    await page.getByRole("button", { name: "Zoom in" }).click();
    await expect.poll(() => scaleOf(page)).toBeCloseTo(fit * 1.25, 4);
    await page.setViewportSize({ width: 1000, height: 700 });
    await expect.poll(() => fitOf(page)).toBeLessThan(fit);
    const smallerFit = await fitOf(page);
    await expect.poll(() => scaleOf(page)).toBeCloseTo(fit * 1.25, 4);

    await page.getByRole("button", { name: "Fit to window" }).click();
    await expect.poll(() => scaleOf(page)).toBeCloseTo(smallerFit, 4);
    // Fitting is automatic again: a resize refits.
    await page.setViewportSize({ width: 1400, height: 900 });
    await expect.poll(() => scaleOf(page)).toBeCloseTo(fit, 4);

    await preview(page).locator(".image-preview-stage").dispatchEvent("contextmenu", { clientX: 300, clientY: 300 });
    await page.locator(".context-menu").getByRole("menuitem", { name: "Copy", exact: true }).click();
    await expect.poll(async () => (await written(page)).at(-1)).toEqual({ types: ["image/png"], png: [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a] });
  });

  test("a PNG whose data does not decode shows the failure with its controls disabled", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    await prepare(page);
    await openFixture(page, privateHost.url, root, "corrupt.png");
    await expect(preview(page).getByRole("alert")).toHaveText("Unable to load image");
    for (const name of ["Fit to window", "100%", "Zoom out", "Zoom in", "Reset"]) {
      await expect(preview(page).getByRole("button", { name, exact: true })).toBeDisabled();
    }
  });
});

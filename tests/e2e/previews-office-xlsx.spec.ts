import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Locator, Page } from "@playwright/test";
import { expect, workspaceTest as test } from "./fixtures";

// The spreadsheet preview against the real file commands, each test on a test
// host of its own with a temporary workspace holding the workbooks it opens.
// The openpyxl workbooks are written once per worker by make-xlsx.py.

let fixtures = "";
test.beforeAll(() => {
  fixtures = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-xlsx-fixtures-"));
  execFileSync("/usr/bin/python3", [path.resolve(import.meta.dirname, "../fixtures/office/make-xlsx.py"), fixtures], { stdio: "inherit" });
});
test.afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

const row = (page: Page, file: string) => page.locator(`.tree-row[data-tree-path="${file}"]`);
const cell = (page: Page, ref: string) => page.locator(`.xlsx-grid [data-cell="${ref}"]`);
const css = (locator: Locator, property: string) =>
  locator.evaluate((element, name) => getComputedStyle(element).getPropertyValue(name), property);

/** Copies `name` into the workspace, opens it from the file tree in English, and waits for the grid. */
async function openWorkbook(page: Page, url: string, root: string, name: string): Promise<void> {
  const file = path.join(root, name);
  copyFileSync(path.join(fixtures, name), file);
  await page.addInitScript(() => localStorage.setItem("brackwen.locale", "en-US"));
  await page.goto(url);
  await expect(page.locator(".file-tree-list .tree-root-row")).toBeVisible();
  await row(page, file).click();
  await expect(page.locator(".xlsx-grid")).toBeVisible({ timeout: 30_000 });
}

test.describe("XLSX preview", () => {
  test("text conditional fills show as computed styles and the sheet tabs wrap with the keyboard", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    await openWorkbook(page, privateHost.url, root, "conditional.xlsx");
    await expect(cell(page, "B3")).toHaveText("OK");
    expect(await css(cell(page, "B3"), "background-color")).toBe("rgb(255, 0, 0)");
    expect(await css(cell(page, "A5"), "background-color")).toBe("rgb(255, 0, 0)");
    // Outside the rule's range.
    expect(await css(cell(page, "C3"), "background-color")).toBe("rgba(0, 0, 0, 0)");
    // Priority 1 over priority 2.
    expect(await css(cell(page, "D1"), "background-color")).toBe("rgb(0, 176, 80)");
    // A font-only rule: bold italic purple.
    expect(await css(cell(page, "E1"), "font-weight")).toBe("700");
    expect(await css(cell(page, "E1"), "font-style")).toBe("italic");
    expect(await css(cell(page, "E1"), "color")).toBe("rgb(112, 48, 160)");

    const tablist = page.getByRole("tablist", { name: "Sheets" });
    const tab = (name: string) => tablist.getByRole("tab", { name });
    await expect(tab("Rules")).toHaveAttribute("aria-selected", "true");
    await tab("Rules").focus();
    await page.keyboard.press("ArrowLeft");
    await expect(tab("Second Sheet")).toHaveAttribute("aria-selected", "true");
    await expect(tab("Second Sheet")).toBeFocused();
    // The second sheet's rule: theme colour 5 lightened by 0.4.
    await expect(cell(page, "A1")).toHaveText("warn here");
    expect(await css(cell(page, "A1"), "background-color")).toBe("rgb(217, 150, 148)");
    await page.keyboard.press("ArrowRight");
    await expect(tab("Rules")).toHaveAttribute("aria-selected", "true");
    await expect(tab("Rules")).toBeFocused();
    await page.keyboard.press("End");
    await expect(tab("Second Sheet")).toBeFocused();
    await page.keyboard.press("Home");
    await expect(tab("Rules")).toBeFocused();
    await expect(cell(page, "B3")).toHaveText("OK");
  });

  test("TableStyleMedium2 draws its header and row stripes, and a cell's own fill stays", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    await openWorkbook(page, privateHost.url, root, "table.xlsx");
    await expect(cell(page, "A1")).toHaveText("Name");
    for (const ref of ["A1", "B1", "C1"]) {
      expect(await css(cell(page, ref), "background-color")).toBe("rgb(79, 129, 189)");
      expect(await css(cell(page, ref), "color")).toBe("rgb(255, 255, 255)");
      expect(await css(cell(page, ref), "font-weight")).toBe("700");
      expect(await css(cell(page, ref), "text-align")).toBe("center");
    }
    const stripe = "rgb(220, 230, 242)";
    const plain = "rgba(0, 0, 0, 0)";
    const expected: Array<[string, string]> = [
      ["A2", stripe],
      ["C2", stripe],
      ["A3", plain],
      ["A4", stripe],
      ["B4", "rgb(255, 255, 0)"],
      ["C4", stripe],
      ["A5", plain],
      ["A6", stripe],
      ["A7", plain],
      // The totals row has no stripe.
      ["A8", plain],
      ["E1", plain],
    ];
    for (const [ref, background] of expected) {
      expect([ref, await css(cell(page, ref), "background-color")]).toEqual([ref, background]);
    }
  });

  // The engine installs its runtime's shims on the page's global object; the
  // other document libraries of the same page must still work after it.
  test("after a workbook has loaded the engine, a PDF, a Word document and slides still render in the same page", async ({
    hostPage: page,
    privateHost,
    workspaceDir: root,
  }) => {
    test.setTimeout(600_000);
    const others = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-xlsx-others-"));
    try {
      execFileSync(path.resolve(import.meta.dirname, "../fixtures/pdf/make.sh"), [others], { stdio: "inherit" });
      const officeFixtures = path.join(process.env.BRACKWEN_TEST_BUILD ?? path.resolve(import.meta.dirname, "../../build/test"), "fixtures", "office");
      execFileSync(path.resolve(import.meta.dirname, "../fixtures/office/make.sh"), [officeFixtures], { stdio: "inherit" });
      const files = {
        pdf: path.join(root, "cjk.pdf"),
        docx: path.join(root, "report.docx"),
        pptx: path.join(root, "slides.pptx"),
      };
      copyFileSync(path.join(others, "cjk.pdf"), files.pdf);
      copyFileSync(path.join(officeFixtures, "report.docx"), files.docx);
      copyFileSync(path.join(officeFixtures, "slides.pptx"), files.pptx);

      await openWorkbook(page, privateHost.url, root, "conditional.xlsx");
      await expect(cell(page, "B3")).toHaveText("OK");
      expect(await page.evaluate(() => typeof (globalThis as { Go?: unknown }).Go)).toBe("function");

      const pane = (file: string) => page.locator(`.editor-pane[data-tab-id="${file}"]`);
      await row(page, files.pdf).click();
      await expect(pane(files.pdf).locator(".pdf-preview-stage")).toHaveAttribute("data-drawn", "true", { timeout: 60_000 });
      await expect(pane(files.pdf).locator(".textLayer")).toContainText("你好，世界");
      await row(page, files.docx).click();
      await expect(pane(files.docx).locator(".docx-preview")).toHaveAttribute("data-status", "ready", { timeout: 60_000 });
      await expect(pane(files.docx).locator(".brackwen-docx-wrapper")).toHaveCount(1);
      await row(page, files.pptx).click();
      await expect(pane(files.pptx).locator(".pptx-preview-slide")).toContainText("Slide title 1", { timeout: 60_000 });
    } finally {
      rmSync(others, { recursive: true, force: true });
    }
  });
});

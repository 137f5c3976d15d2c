import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Browser, Page } from "@playwright/test";
import { expect, installBridge, workspaceTest as test } from "./fixtures";

// The Office previews against the real file commands: every test has a test
// host of its own on a temporary workspace folder holding the files it opens.
// LibreOffice converts the fixture sources once (tests/fixtures/office/make.sh
// keeps a folder made from the same sources); the hostile files are made per
// test, pointing at that test's own loopback recording server.

const make = path.resolve(import.meta.dirname, "../fixtures/office/make.sh");
const buildRoot = process.env.BRACKWEN_TEST_BUILD ?? path.resolve(import.meta.dirname, "../../build/test");
const fixtures = path.join(buildRoot, "fixtures", "office");
test.beforeAll(() => {
  test.setTimeout(600_000);
  execFileSync(make, [fixtures], { stdio: "inherit" });
});

const row = (page: Page, file: string) => page.locator(`.tree-row[data-tree-path="${file}"]`);
const pane = (page: Page, file: string) => page.locator(`.editor-pane[data-tab-id="${file}"]`);
const docx = (page: Page) => page.locator(".docx-preview");
const pptx = (page: Page) => page.locator(".pptx-preview");

/** English texts, and every Content Security Policy violation recorded. */
async function prepare(page: Page): Promise<void> {
  await page.addInitScript(() => {
    localStorage.setItem("brackwen.locale", "en-US");
    const violations: string[] = [];
    (window as unknown as { __violations: string[] }).__violations = violations;
    document.addEventListener("securitypolicyviolation", (event) => violations.push(`${event.violatedDirective} ${event.blockedURI}`));
  });
}

const violations = (page: Page) => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations);

/** Copies `names` from `from` into the workspace and opens the first from the file tree. */
async function openFixture(page: Page, url: string, root: string, name: string, from = fixtures): Promise<string> {
  const file = path.join(root, name);
  copyFileSync(path.join(from, name), file);
  await page.goto(url);
  await expect(page.locator(".file-tree-list .tree-root-row")).toBeVisible();
  await row(page, file).click();
  return file;
}

/** Requests of the page that leave the app's origin. */
function foreignRequests(page: Page, origin: string): string[] {
  const foreign: string[] = [];
  page.on("request", (request) => {
    const url = request.url();
    if (url.startsWith("data:") || url.startsWith("blob:")) return;
    if (new URL(url).origin !== origin) foreign.push(url);
  });
  return foreign;
}

/** A loopback server that answers 404 and records every request it gets. */
async function recordingServer(): Promise<{ base: string; received: string[]; server: Server }> {
  const received: string[] = [];
  const server = createServer((request, response) => {
    received.push(`${request.method} ${request.url}`);
    response.writeHead(404).end();
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { base: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, received, server };
}

async function waitDocx(page: Page): Promise<void> {
  await expect(docx(page)).toHaveAttribute("data-status", "ready", { timeout: 30_000 });
}

test.describe("Word preview", () => {
  test("headers, footers and footnotes show; a bookmark link scrolls; Ctrl+wheel stops at 250", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    await prepare(page);
    await openFixture(page, privateHost.url, root, "report.docx");
    await waitDocx(page);
    const drawn = page.locator(".docx-preview-document");
    await expect(drawn.locator("header").first()).toContainText("Running header of the report");
    await expect(drawn.locator("footer").first()).toContainText("Running footer of the report");
    await expect(drawn).toContainText("Footnote text of the first source.");
    await expect(drawn.locator(".brackwen-docx-wrapper")).toHaveCount(1);
    expect(await drawn.locator("section.brackwen-docx").count()).toBeGreaterThanOrEqual(4);

    // The internal link scrolls the bookmark to the top of the scroller.
    const scroller = page.locator(".docx-preview-scroller");
    const offset = () =>
      page.evaluate(() => {
        const box = document.querySelector(".docx-preview-scroller")!.getBoundingClientRect();
        return document.getElementById("closing")!.getBoundingClientRect().top - box.top;
      });
    expect(await offset()).toBeGreaterThan(1000);
    await drawn.getByText("Jump to the closing section").click();
    await expect.poll(offset, { timeout: 5_000 }).toBeLessThan(5);
    expect(page.url()).not.toContain("#closing");

    // Ctrl+wheel up sixteen notches reaches 250 and stays there.
    await scroller.hover();
    await page.keyboard.down("Control");
    for (let notch = 0; notch < 17; notch += 1) await page.mouse.wheel(0, -100);
    await expect(docx(page)).toHaveAttribute("data-zoom", "250");
    await page.mouse.wheel(0, -100);
    // A horizontal gesture changes nothing.
    await page.mouse.wheel(200, 10);
    await page.keyboard.up("Control");
    await expect(docx(page)).toHaveAttribute("data-zoom", "250");
    expect(await drawn.evaluate((element) => getComputedStyle(element).zoom)).toBe("2.5");
  });

  test("two Word documents side by side keep their styles apart", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    await prepare(page);
    const report = await openFixture(page, privateHost.url, root, "report.docx");
    await waitDocx(page);
    const memo = path.join(root, "memo.docx");
    copyFileSync(path.join(fixtures, "memo.docx"), memo);
    await row(page, memo).click();
    await expect(pane(page, memo).locator(".docx-preview")).toHaveAttribute("data-status", "ready", { timeout: 30_000 });
    await page.keyboard.press("Control+Backslash");
    await expect(page.locator(".editor-group")).toHaveCount(2);
    await expect(pane(page, report).locator(".docx-preview")).toHaveAttribute("data-status", "ready", { timeout: 30_000 });
    await expect(pane(page, memo).locator(".docx-preview")).toHaveAttribute("data-status", "ready");
    const colour = (file: string, text: string) => pane(page, file).getByText(text).first().evaluate((element) => getComputedStyle(element).color);
    expect(await colour(report, "Filler line 1 on page 2 of the report.")).toBe("rgb(170, 0, 0)");
    expect(await colour(memo, "Filler line 1 on page 2 of the memo.")).toBe("rgb(0, 0, 170)");
    const classes = await page.locator(".docx-preview-document .brackwen-docx-wrapper").evaluateAll((elements) => elements.map((element) => element.className));
    expect(new Set(classes).size).toBe(2);
  });
});

test.describe("Word lists", () => {
  test("list paragraphs through list styles show their bullets and numbers", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    const made = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-lists-"));
    try {
      execFileSync(make, ["lists-docx", path.join(made, "lists.docx")]);
      await prepare(page);
      await openFixture(page, privateHost.url, root, "lists.docx", made);
      await waitDocx(page);
      // The marker is the paragraph's ::before box: its text and whether it is drawn.
      const markers = await page.locator(".docx-preview-document p").evaluateAll((paragraphs) =>
        paragraphs.map((p) => {
          const before = getComputedStyle(p, "::before");
          const content = before.content === "none" ? null : before.content.replace(/brackwen-docx-instance-[\w-]+?-num-/g, "num-");
          return { text: p.textContent, content, font: content ? before.fontFamily : null };
        }),
      );
      const bullet = { content: '"\u2022\\9 "', font: expect.not.stringMatching(/symbol/i) };
      const number = { content: expect.stringMatching(/^"" counter\(num-\d+-0(, decimal)?\) "\.\\9 "$/), font: expect.any(String) };
      expect(markers).toEqual([
        { text: "Shopping", content: null, font: null },
        { text: "Apples", ...bullet },
        { text: "Pears", ...bullet },
        { text: "Steps:", content: null, font: null },
        { text: "Wash", ...number },
        { text: "Peel", ...number },
        { text: "Cut", ...number },
      ]);
      expect(await violations(page)).toEqual([]);
    } finally {
      rmSync(made, { recursive: true, force: true });
    }
  });
});

/** Opens the hostile DOCX in `page` and checks that nothing was reached and nothing dangerous remains. */
async function hostileDocx(page: Page, url: string, root: string): Promise<void> {
  const { base, received, server } = await recordingServer();
  const made = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-hostile-"));
  try {
    execFileSync(make, ["hostile-docx", path.join(made, "hostile.docx"), base]);
    await prepare(page);
    const foreign = foreignRequests(page, new URL(url).origin);
    await openFixture(page, url, root, "hostile.docx", made);
    await waitDocx(page);
    const drawn = page.locator(".docx-preview-document");
    await expect(drawn).toContainText("Hostile document body");
    await expect(drawn).toContainText("Script link");
    // Give any late request a moment to be sent.
    await page.waitForTimeout(1_500);
    const remaining = await page.evaluate(() => {
      const root = document.querySelector(".docx-preview")!;
      // What the browser made of the styles: import rules, and declarations that load from outside.
      const rules = Array.from(document.styleSheets)
        .filter((sheet) => (sheet.ownerNode as Element | null)?.closest?.(".docx-preview-styles"))
        .flatMap((sheet) => Array.from(sheet.cssRules));
      const declarations = rules.map((rule) => (rule as CSSStyleRule).style?.cssText ?? "").join("\n");
      const events = Array.from(root.querySelectorAll("*")).flatMap((element) => element.getAttributeNames().filter((name) => name.toLowerCase().startsWith("on")));
      const sources = Array.from(root.querySelectorAll("[src], [href]")).map((element) => element.getAttribute("src") ?? element.getAttribute("href"));
      return {
        dangerous: root.querySelectorAll("script, iframe, link, object, embed").length,
        events,
        remote: sources.filter((value) => value !== null && !/^(#|data:|blob:)/i.test(value.trim())),
        imports: rules.some((rule) => rule instanceof CSSImportRule),
        remoteCss: /url\(\s*['"]?https?:|image-set\([^)]*["']https?:/i.test(declarations),
        links: root.querySelectorAll("a.office-preview-link").length,
      };
    });
    expect(received).toEqual([]);
    expect(foreign).toEqual([]);
    expect(await violations(page)).toEqual([]);
    expect(remaining).toEqual({ dangerous: 0, events: [], remote: [], imports: false, remoteCss: false, links: 1 });
  } finally {
    server.close();
    rmSync(made, { recursive: true, force: true });
  }
}

test.describe("hostile files", () => {
  test("a hostile DOCX makes no request", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    await hostileDocx(page, privateHost.url, root);
  });

  test("a hostile DOCX makes no request with the page policy bypassed, so the sanitiser alone holds", async ({ browser, privateHost, workspaceDir: root }) => {
    const context = await (browser as Browser).newContext({ bypassCSP: true });
    try {
      const page = await context.newPage();
      await installBridge(page, privateHost.url, privateHost.token);
      await hostileDocx(page, privateHost.url, root);
    } finally {
      await context.close();
    }
  });

  test("a hostile PPTX makes no request", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    const { base, received, server } = await recordingServer();
    const made = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-hostile-"));
    try {
      execFileSync(make, ["hostile-pptx", path.join(made, "hostile.pptx"), base, path.join(fixtures, "slides.pptx")]);
      await prepare(page);
      const foreign = foreignRequests(page, new URL(privateHost.url).origin);
      await openFixture(page, privateHost.url, root, "hostile.pptx", made);
      await expect(pptx(page)).toHaveAttribute("data-status", "ready", { timeout: 30_000 });
      await expect(page.locator(".pptx-preview-slide")).toContainText("Slide title 1");
      await page.waitForTimeout(1_500);
      expect(received).toEqual([]);
      expect(foreign).toEqual([]);
      expect(await violations(page)).toEqual([]);
    } finally {
      server.close();
      rmSync(made, { recursive: true, force: true });
    }
  });
});

test.describe("slide preview", () => {
  test("thumbnails, buttons and the wheel page through the slides", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    await prepare(page);
    await openFixture(page, privateHost.url, root, "slides.pptx");
    await expect(pptx(page)).toHaveAttribute("data-status", "ready", { timeout: 30_000 });
    await expect(page.locator(".pptx-preview-position")).toHaveText("1 / 6");
    await expect(page.locator(".pptx-preview-slide")).toContainText("Slide title 1");
    const thumbnails = page.locator(".pptx-preview-thumbnail-frame");
    await expect(thumbnails).toHaveCount(6);
    await expect(thumbnails.first()).toHaveAttribute("data-drawn", "true");

    await page.getByRole("button", { name: "Slide 3", exact: true }).click();
    await expect(page.locator(".pptx-preview-position")).toHaveText("3 / 6");
    await expect(page.locator(".pptx-preview-slide")).toContainText("Slide title 3");
    await page.getByRole("button", { name: "Next slide" }).click();
    await expect(pptx(page)).toHaveAttribute("data-slide", "3");
    await page.getByRole("button", { name: "Previous slide" }).click();
    await expect(pptx(page)).toHaveAttribute("data-slide", "2");

    // A burst of six notches (sent in one go, so well within the delay) turns
    // one slide; after a pause a real notch turns another.
    const burst = await page.locator(".pptx-preview-area").evaluate((area) =>
      Array.from({ length: 6 }, () => {
        const event = new WheelEvent("wheel", { deltaY: 100, bubbles: true, cancelable: true });
        area.dispatchEvent(event);
        return event.defaultPrevented;
      }),
    );
    expect(burst).toEqual([true, true, true, true, true, true]);
    await expect(pptx(page)).toHaveAttribute("data-slide", "3");
    await page.waitForTimeout(300);
    await page.locator(".pptx-preview-area").hover();
    await page.mouse.wheel(0, -100);
    await expect(pptx(page)).toHaveAttribute("data-slide", "2");

    // Ctrl+wheel zooms within 50..250.
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -100);
    await page.keyboard.up("Control");
    await expect(pptx(page)).toHaveAttribute("data-zoom", "110");
    await expect(pptx(page)).toHaveAttribute("data-slide", "2");

    // Collapsing the panel moves the focus to its toggle.
    await page.getByRole("button", { name: "Hide slides" }).click();
    await expect(page.getByRole("button", { name: "Show slides" })).toBeFocused();
    await expect(thumbnails).toHaveCount(0);
  });

  test("a presentation without slides falls back with the reason as tooltip", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    await prepare(page);
    await openFixture(page, privateHost.url, root, "empty.pptx");
    await expect(pptx(page)).toHaveAttribute("data-status", "failed", { timeout: 30_000 });
    await expect(page.locator(".pptx-preview-banner")).toHaveAttribute("title", "PPTX presentation has no slides");
    await expect(page.locator(".pptx-preview-fallback .office-document-stage")).toBeVisible();
    await expect(page.locator(".pptx-preview-slide")).toBeHidden();
  });

  test("without Promise.withResolvers slides show the notice while Word documents still draw", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
    await prepare(page);
    await page.addInitScript(() => delete (Promise as { withResolvers?: unknown }).withResolvers);
    await openFixture(page, privateHost.url, root, "slides.pptx");
    await expect(page.getByRole("alert").filter({ hasText: "This web view is too old for PDF previews" })).toBeVisible();
    await expect(page.locator(".pptx-preview-fallback .office-document")).toContainText("Slide title 1");
    await expect(page.locator(".pptx-preview-slide")).toHaveCount(0);
    const report = path.join(root, "report.docx");
    copyFileSync(path.join(fixtures, "report.docx"), report);
    await row(page, report).click();
    await waitDocx(page);
    await expect(page.locator(".docx-preview-document")).toContainText("Running header of the report");
  });
});

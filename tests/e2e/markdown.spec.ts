import { createHash } from "node:crypto";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, workspaceTest as test } from "./fixtures";

// The Markdown editor against the real file commands: every test has a test
// host of its own on a temporary workspace folder.

const row = (page: Page, file: string) => page.locator(`.tree-row[data-tree-path="${file}"]`);
const tab = (page: Page, file: string) => page.locator(`.editor-tab[data-tab-id="${file}"]`);
const rich = (page: Page) => page.locator(".markdown-rich-editor .ProseMirror");
const sha256 = (file: string) => createHash("sha256").update(readFileSync(file)).digest("hex");
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP8z8DwnwEIGBkZGBgYGAAm9gP9RcvJ0gAAAABJRU5ErkJggg==",
  "base64",
);

async function openMarkdown(page: Page, url: string, file: string, text: string): Promise<void> {
  writeFileSync(file, text);
  await page.addInitScript(() => localStorage.setItem("brackwen.locale", "en-US"));
  await page.goto(url);
  await expect(page.locator(".file-tree-list .tree-root-row")).toBeVisible();
  await row(page, file).click();
  await expect(rich(page)).toBeVisible();
}

test("a pasted PNG file lands in assets/ and the text gets an image block and an empty paragraph", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  const file = path.join(root, "note.md");
  await openMarkdown(page, privateHost.url, file, "# Note\n\nText.\n");
  await rich(page).getByText("Text.").click();
  await page.keyboard.press("End");
  await rich(page).evaluate((element, bytes) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(bytes)], "", { type: "image/png" }));
    element.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, [...PNG]);
  await expect(rich(page).locator("img.markdown-block-image")).toHaveCount(1);
  await expect(page.locator(".status-message")).toContainText("Inserted 1 image");
  const assets = readdirSync(path.join(root, "assets")).filter((name) => name.endsWith(".png"));
  expect(assets).toHaveLength(1);
  expect(readFileSync(path.join(root, "assets", assets[0])).subarray(0, 8)).toEqual(PNG.subarray(0, 8));
  await expect(tab(page, file)).toHaveClass(/dirty/);
  await page.keyboard.press("Control+s");
  await expect(tab(page, file)).not.toHaveClass(/dirty/);
  const saved = readFileSync(file, "utf8");
  expect(saved).toContain(`![image](assets/${assets[0]})`);
  // The file ended with a line break and keeps it after the edit.
  expect(saved.endsWith("\n")).toBe(true);
  const blocks = await rich(page).evaluate((element) => (element as HTMLElement & { editor: { getJSON(): { content: { type: string; content?: unknown[] }[] } } }).editor.getJSON().content);
  const image = blocks.findIndex((block) => block.type === "image");
  expect(blocks[image + 1]).toEqual(expect.objectContaining({ type: "paragraph" }));
  expect(blocks[image + 1].content ?? []).toEqual([]);
});

test("a file the writer would reformat opens and closes clean with its bytes unchanged", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  const file = path.join(root, "styled.md");
  const text = [
    "Setext title",
    "============",
    "",
    "*   loose   bullet",
    "*   another",
    "",
    "__strong__ and _em_ <span style=\"color:#ABCDEF\">styled</span> <span style=\"color: red\">raw</span>",
    "",
    "|a|b|",
    "|:-|-:|",
    "|1|2|",
    "",
  ].join("\n");
  const before = createHash("sha256").update(text).digest("hex");
  await openMarkdown(page, privateHost.url, file, text);
  await expect(rich(page)).toContainText("loose bullet");
  await expect(tab(page, file)).not.toHaveClass(/dirty/);
  // Closing asks nothing: a dirty tab would ask whether to save.
  await tab(page, file).locator(".editor-tab-close").click();
  await expect(tab(page, file)).toHaveCount(0);
  expect(sha256(file)).toBe(before);
});

test("typing in the source view updates the preview, and undo in the preview does not undo it", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  const file = path.join(root, "pair.md");
  await openMarkdown(page, privateHost.url, file, "# Pair\n\nFirst line.\n");
  await page.getByRole("button", { name: "Show source" }).click();
  const source = page.locator(".cm-content");
  await expect(source).toContainText("First line.");
  await source.click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type("\nTyped in source.\n");
  await expect(rich(page)).toContainText("Typed in source.");
  await rich(page).getByText("First line.").click();
  await page.keyboard.press("Control+z");
  await expect(rich(page)).toContainText("Typed in source.");
});

test("a broken mermaid block gets the error class and no picture; the fixed block renders", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  const file = path.join(root, "diagram.md");
  await openMarkdown(page, privateHost.url, file, "# Diagram\n\n```mermaid\ngraph TD\n  A[Start --> \n```\n");
  const block = page.locator(".markdown-mermaid-block");
  // The diagram library loads on first use, several megabytes of modules in a debug host.
  await expect(block).toHaveClass(/markdown-mermaid-render-error/, { timeout: 30_000 });
  await expect(block.locator("code")).toHaveText("graph TD\n  A[Start --> ");
  await expect(block.locator("svg")).toHaveCount(0);
  await rich(page).evaluate((element) => {
    const editor = (element as HTMLElement & { editor: { state: { doc: { descendants(f: (node: { type: { name: string }; nodeSize: number }, pos: number) => void): void } }; chain(): { insertContentAt(range: { from: number; to: number }, content: unknown): { run(): boolean } } } }).editor;
    let range = { from: 0, to: 0 };
    editor.state.doc.descendants((node, pos) => {
      if (node.type.name === "codeBlock") range = { from: pos + 1, to: pos + node.nodeSize - 1 };
    });
    editor.chain().insertContentAt(range, { type: "text", text: "graph TD\n  A[Start] --> B[Done]" }).run();
  });
  await expect(block).not.toHaveClass(/markdown-mermaid-render-error/);
  await expect(block.locator("svg")).toHaveCount(1);
});

test("hostile mermaid labels draw as text and the page records no policy violation", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  // Every violation the page reports, and the console's policy errors.
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __violations: string[] }).__violations = seen;
    document.addEventListener("securitypolicyviolation", (event) => seen.push(`${event.violatedDirective} ${event.sourceFile}`));
  });
  const consoleErrors: string[] = [];
  page.on("console", (message) => {
    if (/Content Security Policy/i.test(message.text())) consoleErrors.push(message.text());
  });
  const label = "<img src=x onerror=alert(1)>";
  const blocks = [
    `graph TD\n  A["${label}"] --> B["<b title='a' onclick=alert(2)>b</b>"]`,
    `mindmap\n  root(("${label}"))\n    child["${label}"]`,
    `stateDiagram-v2\n  s1 : ${label}\n  [*] --> s1`,
  ];
  const file = path.join(root, "hostile-diagram.md");
  await openMarkdown(page, privateHost.url, file, `# Diagrams\n\n${blocks.map((block) => "```mermaid\n" + block + "\n```\n").join("\n")}`);
  const diagrams = page.locator(".markdown-mermaid-block svg");
  // The diagram library loads on first use, several megabytes of modules in a debug host.
  await expect(diagrams).toHaveCount(3, { timeout: 30_000 });
  // A violation is reported when the offending element is made; give a late one a moment.
  await page.waitForTimeout(500);
  expect(await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations)).toEqual([]);
  expect(consoleErrors).toEqual([]);
  // The tags show as text; nothing of them is an element.
  await expect(page.locator(".markdown-mermaid-block").first()).toContainText("img src=x onerror=alert(1)");
  await expect(page.locator(".markdown-mermaid-block img")).toHaveCount(0);
  const handlers = await diagrams.evaluateAll((svgs) =>
    svgs.flatMap((svg) => [svg, ...Array.from(svg.querySelectorAll("*"))].flatMap((element) => element.getAttributeNames().filter((name) => name.toLowerCase().startsWith("on")))),
  );
  expect(handlers).toEqual([]);
});

import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import type { Dialog, Page } from "@playwright/test";
import { expect, workspaceTest as test } from "./fixtures";

// The mind map editor against the real file commands: every test has a test
// host of its own on a temporary workspace folder.

const row = (page: Page, file: string) => page.locator(`.tree-row[data-tree-path="${file}"]`);
const status = (page: Page) => page.locator(".status-message");
const editor = (page: Page) => page.locator(".editor-pane:not([hidden]) .mindmap-editor");
const topic = (page: Page, text: string) => editor(page).locator(".me-tpc", { hasText: text });
const activeTab = (page: Page) => page.locator(".editor-group.active .editor-tab.active");

type Node = { id: string; topic: string; children?: Node[]; hyperLink?: string };

function mindMapText(nodeData: Node, extra: Record<string, unknown> = {}): string {
  return `${JSON.stringify({ format: "brackwen-mindmap", version: 1, data: { nodeData, direction: 2, ...extra } }, null, 2)}\n`;
}

async function openWorkbench(page: Page, url: string): Promise<void> {
  await page.addInitScript(() => {
    if (!localStorage.getItem("brackwen.locale")) localStorage.setItem("brackwen.locale", "en-US");
  });
  await page.goto(url);
  await expect(page.locator(".file-tree-list .tree-root-row")).toBeVisible();
}

/** Writes a map into the workspace and opens it from the tree in map mode. */
async function openMap(page: Page, url: string, file: string, text: string): Promise<void> {
  writeFileSync(file, text);
  await openWorkbench(page, url);
  await row(page, file).click();
  await expect(activeTab(page)).toHaveAttribute("data-tab-id", file);
}

/** The answer the host's next file dialog gives. */
async function answerNextDialog(page: Page, answer: string): Promise<void> {
  await page.evaluate((value) => window.__BRACKWEN__.invoke("test_queue_dialog_answer", { answer: value }), answer);
}

/** The tab's text as the source view shows it. */
async function sourceText(page: Page): Promise<string> {
  await editor(page).getByRole("button", { name: "Show JSON source" }).click();
  const text = await editor(page).locator("textarea").inputValue();
  await editor(page).getByRole("button", { name: "Show mind map" }).click();
  return text;
}

function topics(node: Node): string[] {
  return [node.topic, ...(node.children ?? []).flatMap(topics)];
}

test("New Mind Map from the tree opens the map; a node edit reaches the tab text and marks it dirty", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  await openWorkbench(page, privateHost.url);
  await page.getByRole("button", { name: "New Mind Map", exact: true }).click();
  const input = page.locator(".path-name-dialog input");
  await input.fill("plan.mind.json");
  await input.press("Enter");
  const file = path.join(root, "plan.mind.json");
  await expect(activeTab(page)).toHaveAttribute("data-tab-id", file);
  await expect(editor(page)).toHaveAttribute("data-mode", "map");
  await expect(topic(page, "plan")).toBeVisible();
  await expect(activeTab(page)).not.toHaveClass(/dirty/);

  // Tab on the selected root adds a child; the sync writes it into the tab's text.
  await topic(page, "plan").click();
  await page.keyboard.press("Tab");
  // The new child opens in its topic editor; Enter keeps the proposed name.
  await expect(editor(page).locator("#input-box")).toBeVisible();
  await page.keyboard.press("Enter");
  await expect(topic(page, "New node")).toBeVisible();
  await expect(activeTab(page)).toHaveClass(/dirty/);
  const saved = JSON.parse(readFileSync(file, "utf8")) as { data: { nodeData: Node } };
  expect(saved.data.nodeData.children).toBeUndefined();
  const text = JSON.parse(await sourceText(page)) as { data: { nodeData: Node } };
  expect(topics(text.data.nodeData)).toEqual(["plan", "New node"]);

  // Saving writes the synced text to disk.
  await editor(page).getByRole("button", { name: "Save", exact: true }).click();
  await expect(activeTab(page)).not.toHaveClass(/dirty/);
  expect(topics((JSON.parse(readFileSync(file, "utf8")) as { data: { nodeData: Node } }).data.nodeData)).toEqual(["plan", "New node"]);
});

test("invalid JSON typed in the source view stays in the text and shows the parse error", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  const file = path.join(root, "a.mind.json");
  await openMap(page, privateHost.url, file, mindMapText({ id: "r", topic: "Root" }));
  await expect(editor(page)).toHaveAttribute("data-mode", "map");
  await editor(page).getByRole("button", { name: "Show JSON source" }).click();
  const area = editor(page).locator("textarea");
  await area.fill('{ "format": "brackwen-mindmap", ');
  await expect(editor(page).getByRole("alert")).toHaveText("The text is not valid JSON.");
  await expect(activeTab(page)).toHaveClass(/dirty/);
  // The map refuses the text; the source and its error stay.
  await editor(page).getByRole("button", { name: "Show mind map" }).click();
  await expect(editor(page)).toHaveAttribute("data-mode", "source");
  await expect(area).toHaveValue('{ "format": "brackwen-mindmap", ');
});

test("documents that cannot be drawn open in the source view with their error", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  const cases: [string, string, string][] = [
    ["v2.mind.json", JSON.stringify({ format: "brackwen-mindmap", version: 2, data: { nodeData: { id: "r", topic: "R" } } }), "This mind map document version is not supported."],
    ["bad-root.mind.json", JSON.stringify({ format: "brackwen-mindmap", version: 1, data: { nodeData: { topic: "R" } } }), "The mind map has no valid root node."],
  ];
  for (const [name, text] of cases) writeFileSync(path.join(root, name), text);
  await openWorkbench(page, privateHost.url);
  for (const [name, text, error] of cases) {
    await row(page, path.join(root, name)).click();
    await expect(editor(page)).toHaveAttribute("data-mode", "source");
    await expect(editor(page).getByRole("alert")).toHaveText(error);
    await expect(editor(page).locator("textarea")).toHaveValue(text);
  }
});

test("a link goes from a node to the next clicked node; Escape cancels the next one", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  const file = path.join(root, "links.mind.json");
  await openMap(page, privateHost.url, file, mindMapText({ id: "r", topic: "Root", children: [{ id: "a", topic: "Alpha" }, { id: "b", topic: "Beta" }] }));
  // The whole map in view first: on a node cut by the pane's edge the menu
  // did not stay open (the menu closes on any scroll or resize).
  await page.getByRole("button", { name: "Fit canvas", exact: true }).click();
  await expect(topic(page, "Alpha")).toBeInViewport({ ratio: 1 });
  await topic(page, "Alpha").click({ button: "right" });
  await page.locator(".context-menu").getByText("Link to another node", { exact: true }).click();
  await expect(status(page)).toHaveText("Select the target node to link. Press Esc to cancel.");
  // A click on the source itself does nothing.
  await topic(page, "Alpha").click();
  await expect(status(page)).toHaveText("Select the target node to link. Press Esc to cancel.");
  await topic(page, "Beta").click();
  await expect(status(page)).toHaveText("Link created");
  await expect(activeTab(page)).toHaveClass(/dirty/);
  const document = JSON.parse(await sourceText(page)) as { data: { arrows: { from: string; to: string; label: string; bidirectional?: boolean; style: object }[] } };
  expect(document.data.arrows).toHaveLength(1);
  expect(document.data.arrows[0]).toMatchObject({
    from: "a",
    to: "b",
    label: "Node link",
    bidirectional: false,
    style: { stroke: "#2563eb", labelColor: "#2563eb", strokeWidth: 2, strokeDasharray: "none", strokeLinecap: "round" },
  });

  await topic(page, "Alpha").click({ button: "right" });
  await page.locator(".context-menu").getByText("Bidirectional link to another node", { exact: true }).click();
  await page.keyboard.press("Escape");
  await expect(status(page)).toHaveText("Link cancelled");
  await topic(page, "Beta").click();
  await expect(status(page)).toHaveText("Link cancelled");
  expect((JSON.parse(await sourceText(page)) as { data: { arrows: unknown[] } }).data.arrows).toHaveLength(1);
});

test("a Markdown outline exported and imported again gives the same topics", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  const file = path.join(root, "outline.mind.json");
  const tree: Node = {
    id: "r",
    topic: "Plan #1",
    children: [
      { id: "a", topic: "a * b", children: [{ id: "a1", topic: "[x] not a task" }] },
      { id: "b", topic: "`code` and back\\slash" },
    ],
  };
  await openMap(page, privateHost.url, file, mindMapText(tree));
  await answerNextDialog(page, path.join(root, "out"));
  await editor(page).getByRole("button", { name: "Export Markdown outline" }).click();
  const exported = path.join(root, "out.md");
  await expect(status(page)).toHaveText(`Exported the outline to ${exported}`);
  expect(readFileSync(exported, "utf8")).toBe("# Plan \\#1\n- a \\* b\n  - \\[x\\] not a task\n- \\`code\\` and back\\\\slash\n");

  await answerNextDialog(page, path.join(root, "notes.txt"));
  await editor(page).getByRole("button", { name: "Import Markdown outline" }).click();
  await expect(status(page)).toHaveText("Choose a Markdown file (.md or .markdown)");

  await answerNextDialog(page, exported);
  await editor(page).getByRole("button", { name: "Import Markdown outline" }).click();
  await expect(status(page)).toHaveText("Imported the outline out.md");
  await expect(editor(page)).toHaveAttribute("data-mode", "map");
  await expect(topic(page, "[x] not a task")).toBeVisible();
  const imported = JSON.parse(await sourceText(page)) as { data: { nodeData: Node; direction: number } };
  expect(topics(imported.data.nodeData)).toEqual(topics(tree));
  expect(imported.data.direction).toBe(2);
});

test("a PNG export writes a PNG file", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  const file = path.join(root, "picture.mind.json");
  await openMap(page, privateHost.url, file, mindMapText({ id: "r", topic: "Root", children: [{ id: "a", topic: "Alpha" }] }));
  await expect(topic(page, "Alpha")).toBeVisible();
  await answerNextDialog(page, path.join(root, "picture.png"));
  await editor(page).getByRole("button", { name: "Export as PNG" }).click();
  const image = path.join(root, "picture.png");
  await expect(status(page)).toHaveText(`Exported the image to ${image}`);
  expect([...readFileSync(image).subarray(0, 4)]).toEqual([0x89, 0x50, 0x4e, 0x47]);
});

test("only web links of nodes act: a javascript: link is dropped and opens nothing, an https: link opens a web tab", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  const dialogs: string[] = [];
  page.on("dialog", (dialog: Dialog) => {
    dialogs.push(dialog.message());
    void dialog.dismiss();
  });
  const file = path.join(root, "links.mind.json");
  await openMap(
    page,
    privateHost.url,
    file,
    mindMapText({
      id: "r",
      topic: "Root",
      children: [
        { id: "evil", topic: "Evil", hyperLink: "javascript:alert(1)" },
        { id: "web", topic: "Web", hyperLink: "https://example.test/page" },
      ],
    }),
  );
  const tabs = page.locator(".editor-tab");
  await expect(tabs).toHaveCount(1);
  // A link that is no web address is dropped when the map is read, so
  // there is nothing to click.
  await expect(topic(page, "Evil")).toBeVisible();
  await expect(topic(page, "Evil").locator("a.hyper-link")).toHaveCount(0);
  await topic(page, "Evil").click();
  await topic(page, "Root").click();
  await expect(tabs).toHaveCount(1);
  expect(dialogs).toEqual([]);
  await expect(activeTab(page)).toHaveAttribute("data-tab-id", file);

  await topic(page, "Web").locator("a.hyper-link").click();
  await expect(tabs).toHaveCount(2);
  await expect(activeTab(page)).toHaveAttribute("data-tab-id", "brackwen-web:https://example.test/page");
  expect(dialogs).toEqual([]);
});

test("stored hierarchy line styles are drawn clamped, and the line panel writes them into the map's meta", async ({ hostPage: page, privateHost, workspaceDir: root }) => {
  const file = path.join(root, "lines.mind.json");
  const meta = { brackwen: { branchLineStyles: { a: { stroke: "#ff0000", strokeWidth: 9, strokeDasharray: "8 4" }, b: { strokeDasharray: "2 2" } } }, other: 1 };
  await openMap(page, privateHost.url, file, mindMapText({ id: "r", topic: "Root", children: [{ id: "a", topic: "Alpha" }, { id: "b", topic: "Beta" }] }, { meta }));
  const line = (id: string) => editor(page).locator(`path[data-brackwen-line="${id}"]`);
  await expect(line("a")).toHaveAttribute("stroke-width", "6");
  await expect(line("a")).toHaveAttribute("stroke", "#ff0000");
  await expect(line("a")).toHaveAttribute("stroke-dasharray", "8 4");
  // An unknown dash falls back to the drawn solid line.
  await expect(line("b")).not.toHaveAttribute("stroke-dasharray", /./);

  await editor(page).locator('path[data-brackwen-hit="b"]').click({ force: true });
  const panel = editor(page).getByRole("complementary", { name: "Hierarchy line style" });
  await expect(panel).toContainText("Line to Beta");
  await panel.getByLabel("Width").fill("4");
  await panel.getByLabel("Line style").selectOption("8 4");
  await expect(line("b")).toHaveAttribute("stroke-width", "4");
  await expect(activeTab(page)).toHaveClass(/dirty/);
  const written = JSON.parse(await sourceText(page)) as { data: { meta: { other: number; brackwen: { branchLineStyles: Record<string, object> } } } };
  expect(written.data.meta.other).toBe(1);
  expect(written.data.meta.brackwen.branchLineStyles.b).toMatchObject({ strokeWidth: 4, strokeDasharray: "8 4" });
  expect(written.data.meta.brackwen.branchLineStyles.a).toEqual({ stroke: "#ff0000", strokeWidth: 9, strokeDasharray: "8 4" });
});

import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import { awaitWorkspacePane, expect, mockProvidersFile, mockRequests, mockScript, mockUrl, openPane, test, uniqueMarker } from "./fixtures";

// Composing an agent request in Chromium on a private test host: the slash
// menu (the host lists no slash commands yet, so the built-in fallback
// shows), copied request cards, drops, pasted images, the context meter, and
// the composed golden request sent to the loopback mock provider.

// The host opens a temporary workspace folder at start
// (startup_workspace_path); the pane's sessions are keyed by its path.
const WORKSPACE = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-compose-"));
const KEY = WORKSPACE;
test.use({ privateHostOptions: { workspace: WORKSPACE } });
test.afterAll(() => rmSync(WORKSPACE, { recursive: true, force: true }));
const golden = JSON.parse(
  readFileSync(path.resolve(import.meta.dirname, "../../web/src/features/agent/model/compose/testdata/compose-request.json"), "utf8"),
);

const input = (page: Page) => page.locator(".agent-message-input");

/** Pastes text and files into the message box as the browser would. */
async function paste(page: Page, text: string, files: { name: string; type: string; size?: number }[] = []): Promise<void> {
  await input(page).evaluate(
    (element, { text, files }) => {
      const data = new DataTransfer();
      if (text) data.setData("text/plain", text);
      // A one-pixel PNG, padded to the size asked for.
      const png = Uint8Array.from(
        atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="),
        (c) => c.charCodeAt(0),
      );
      for (const file of files) {
        const bytes = new Uint8Array(Math.max(file.size ?? 0, png.length));
        bytes.set(png);
        data.items.add(new File([bytes], file.name, { type: file.type }));
      }
      element.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    },
    { text, files },
  );
}

/** Drops data of the given types on the pane. */
async function drop(page: Page, entries: Record<string, string>): Promise<void> {
  await page.locator(".agent-pane").evaluate((element, entries) => {
    const data = new DataTransfer();
    for (const [type, value] of Object.entries(entries)) data.setData(type, value);
    for (const type of ["dragenter", "dragover", "drop"]) {
      element.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
    }
  }, entries);
}

const chips = (page: Page) => page.locator(".agent-context-chip");

test("the slash menu lists the built-in commands, filters by the typed query and selecting removes it", async ({
  hostPage: page,
  privateHost,
}) => {
  await openPane(page, privateHost.url);
  await input(page).fill("/");
  const options = page.locator(".agent-slash-option .agent-slash-label");
  await expect(options).toHaveText(["Web search", "Subagents", "Initialize", "Compact context", "Create skill"]);
  await expect(page.locator(".agent-slash-group-title")).toHaveText(["Internal tools"]);
  await input(page).fill("/web");
  await expect(options).toHaveText(["Web search"]);
  await input(page).press("Enter");
  await expect(input(page)).toHaveValue("");
  await expect(page.locator(".agent-slash-chip")).toHaveText(["/web-search×"]);
  await expect(page.locator(".agent-slash-menu")).toHaveCount(0);
  // The menu button opens the whole list; a click selects.
  await input(page).fill("find /init here");
  await page.locator(".agent-slash-button").click();
  await page.locator('.agent-slash-option[data-command-id="internal:init"]').click();
  await expect(page.locator(".agent-slash-chip")).toHaveText(["/web-search×", "/init×"]);
});

test("a copied user card pasted back restores its text and chips", async ({ hostPage: page, privateHost }) => {
  await openPane(page, privateHost.url);
  const references = [
    { id: "file:/srv/a.ts", kind: "file", label: "a.ts", path: "/srv/a.ts" },
    { id: "directory:/srv/lib", kind: "directory", label: "lib", path: "/srv/lib" },
  ];
  const webSearch = golden.input.slashCommands[0];
  const card = { version: 1, content: "Explain these", references, slashCommands: [webSearch] };
  const copied = [
    "User request:",
    "Explain these",
    "",
    "Attached references:",
    "- a.ts (/srv/a.ts)",
    "- lib (/srv/lib)",
    "Enabled:",
    "- /web-search",
    "",
    "```brackwen-context",
    JSON.stringify(card, null, 2),
    "```",
  ].join("\n");
  await input(page).click();
  await paste(page, copied);
  await expect(input(page)).toHaveValue("Explain these");
  await expect(chips(page)).toHaveText(["a.ts×", "lib×"]);
  await expect(page.locator(".agent-slash-chip")).toHaveText(["/web-search×"]);
});

test("drops of the app type, the prefixed text, a URI list and a folder add references", async ({ hostPage: page, privateHost }) => {
  await openPane(page, privateHost.url);
  await drop(page, { "application/x-brackwen-agent-context": JSON.stringify({ path: "/srv/app.ts", name: "app.ts", kind: "file" }) });
  await expect(chips(page)).toHaveText(["app.ts×"]);
  await expect(page.locator(".status-message")).toHaveText("Added to Agent Chat: app.ts");
  await drop(page, { "text/plain": `brackwen-agent-context:${JSON.stringify({ path: "/srv/text.md", name: "text.md", kind: "file" })}` });
  await drop(page, { "text/uri-list": "# a comment\nfile:///srv/a%20b.txt\n" });
  await drop(page, { "text/uri-list": "file://host/x" });
  await drop(page, { "application/x-brackwen-agent-context": JSON.stringify({ path: "/srv/lib", name: "lib", kind: "directory" }) });
  await expect(chips(page)).toHaveText(["lib×", "a b.txt×", "text.md×", "app.ts×"]);
  await expect(page.locator('.agent-context-chip[data-reference-id="file:/srv/a b.txt"]')).toHaveAttribute("title", "/srv/a b.txt");
  await expect(page.locator('.agent-context-chip[data-reference-id="directory:/srv/lib"]')).toHaveCount(1);
});

test("a pasted PNG adds a chip and an eleventh image is refused by name", async ({ hostPage: page, privateHost }) => {
  await openPane(page, privateHost.url);
  await input(page).click();
  await paste(page, "", [{ name: "", type: "image/png" }]);
  await expect(page.locator(".agent-image-chip img")).toHaveAttribute("alt", "Attached image clipboard-image-1.png");
  await expect(page.locator(".status-message")).toHaveText("Added 1 image");
  await paste(
    page,
    "",
    Array.from({ length: 9 }, (_, i) => ({ name: `shot-${i + 2}.png`, type: "image/png" })),
  );
  await expect(page.locator(".agent-image-chip")).toHaveCount(10);
  await paste(page, "", [{ name: "eleventh.png", type: "image/png" }]);
  await expect(page.locator(".status-message")).toHaveText(
    "Not added: eleventh.png (at most 10 images of 20 MiB each per message)",
  );
  await expect(page.locator(".agent-image-chip")).toHaveCount(10);
});

test("a planted session's statistics draw the ring with the warning at 90%", async ({ hostPage: page, privateHost }) => {
  await openPane(page, privateHost.url);
  const file = await page.evaluate(
    async (workspaceKey) =>
      ((await window.__BRACKWEN__.invoke("ai_read_workspace_sessions", { workspaceKey })) as { path: string }).path,
    KEY,
  );
  await expect.poll(() => existsSync(file)).toBe(true);
  // The window is the selected model's; the planted figures are re-based to it.
  const plant = (usedTokens: number, contextTokenLimit: number) => {
    const usageRatio = usedTokens / contextTokenLimit;
    const stats = { usedTokens, contextTokenLimit, usageRatio, shouldAutoCompact: usageRatio >= 0.9 };
    const session = {
      id: "session-stats",
      title: "Stats",
      createdAt: 1,
      updatedAt: 2,
      contextTokenStats: stats,
      messages: [{ id: "user-1", role: "user", content: "Earlier question", createdAt: 1, contextTokenStats: stats }],
    };
    writeFileSync(
      file,
      JSON.stringify({ version: 1, workspaceKey: KEY, activeSessionId: session.id, sessions: [session], runs: [], updatedAt: 2 }),
    );
  };
  const meter = page.locator(".agent-context-token-meter");
  plant(1000, 1000);
  await page.reload();
  await awaitWorkspacePane(page);
  await expect(meter).not.toHaveClass(/\bwarning\b/);
  const label = (await meter.getAttribute("aria-label"))!;
  const limit = Number(/\/([\d,]+) tokens/.exec(label)![1].replace(/,/g, ""));
  const used = (limit * 9) / 10;
  expect(Number.isInteger(used)).toBe(true);
  // The pane saves the sessions it loaded back to the file shortly after it
  // loads them; a plant that lands before that save is lost to it, so plant
  // again until the reloaded pane reads the new figures.
  await expect(async () => {
    plant(used, limit);
    await page.reload();
    await awaitWorkspacePane(page);
    await expect(meter).toHaveClass(/\bwarning\b/, { timeout: 3_000 });
  }).toPass({ timeout: 30_000 });
  const grouped = (n: number) => n.toLocaleString("en-US");
  await expect(meter).toHaveAttribute(
    "aria-label",
    `Context used 90%: ${grouped(used)}/${grouped(limit)} tokens. Requests auto-compact before sending at 90%.`,
  );
  expect(await meter.evaluate((el) => (el as HTMLElement).style.getPropertyValue("--agent-context-token-progress"))).toBe("324deg");
});

test("the composed golden request goes through the bridge in Ask mode and reaches the provider whole", async ({
  hostPage: page,
  privateHost,
}) => {
  await openPane(page, privateHost.url);
  const marker = uniqueMarker("compose");
  await mockScript({ route: "any", when: marker, times: 0, turn: { text: ["Compared."], usage: { input: 10, output: 2 } } });
  const baseUrl = `${mockUrl()}/v1`;
  const providers = mockProvidersFile(baseUrl);
  await page.evaluate(
    (contents) => window.__BRACKWEN__.invoke("ai_write_models_config", { contents }),
    JSON.stringify(providers, null, 2),
  );
  const request = {
    ...golden.request,
    message: `${golden.request.message} (${marker})`,
    sessionId: `session-${marker}`,
    messageId: `assistant-${marker}`,
    streamId: `stream-${marker}`,
    mode: "ask",
    config: {
      mode: "user_key",
      baseUrl,
      apiKey: "sk-e2e-mock",
      model: "mock-model",
      selectedProviderId: "provider-mock",
      selectedModelId: "mock-model",
      providers: [{ id: "provider-mock", type: "openai-chat", models: [{ id: "mock-model" }] }],
    },
  };
  const reply = await page.evaluate(
    (request) => window.__BRACKWEN__.invoke("ai_generate_response", { request }),
    request,
  );
  expect((reply as { sessionId: string }).sessionId).toBe(request.sessionId);
  const recorded = await mockRequests(marker);
  expect(recorded.length).toBeGreaterThan(0);
  const body = recorded[0].body;
  const escaped = (text: string) => JSON.stringify(text).slice(1, -1);
  const history = golden.request.history as { content: string }[];
  for (const fragment of [
    "Please answer in English unless the user explicitly asks for another language.\n\nEditor context:\nWorkspace: /work/demo\n\nUser request:\nList the sources",
    "[Brackwen tool usage facts for this assistant message]\n- Tool call count: 2",
    "- Failed tool results: 1\n- Tool calls by name: list_dir: 1, read_file: 1",
    "[Brackwen created files for this assistant message]\n- /work/demo/notes.md",
    history[1].content,
    golden.request.images[0].dataUrl,
    // Ask mode reports the selected slash commands in the editor context.
    `- Slash commands: 1\n  - /web-search [Web search]: ${golden.input.slashCommands[0].prompt}`,
  ]) {
    expect(body, fragment).toContain(escaped(fragment));
  }
});

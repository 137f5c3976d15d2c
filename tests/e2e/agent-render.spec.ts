import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import {
  awaitWorkspacePane,
  certifyMockTools,
  expect,
  mockRequests,
  mockScript,
  mockUrl,
  openPane,
  plantSession,
  sessionRecord,
  test,
  uniqueMarker,
  writeProviders,
} from "./fixtures";

// Agent answers as the real page draws them, on a private test host. The
// answer is either a recorded one, planted in the session store the way a
// finished run leaves it, or streamed from the mock provider through the
// page's run path; the page renders both through the message renderer.

const KEY = "__no_workspace__";

/** Opens the pane, with the asynchronous clipboard that Copy goes through recording what it writes. */
async function openRenderPane(page: Page, url: string): Promise<void> {
  await page.addInitScript(() => {
    const copied: string[] = [];
    (window as unknown as { __copied: string[] }).__copied = copied;
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (text: string) => void copied.push(text), readText: async () => copied.at(-1) ?? "" },
    });
  });
  await openPane(page, url, { until: "ready" });
}

/** Plants one session holding `messages` and reloads the page on it. */
async function plantRenderSession(page: Page, messages: unknown[]): Promise<void> {
  const file = await plantSession(page, KEY, sessionRecord("session-render", "Render", messages));
  expect(JSON.parse(readFileSync(file, "utf8")).sessions[0].messages).toHaveLength(messages.length);
}

const toolEvent = (id: string, kind: "start" | "result", toolName: string, result?: unknown) => ({
  id,
  kind,
  text: `Workspace tool: ${toolName} . (call_${id})`,
  createdAt: 1500,
  toolName,
  toolCallId: `call_${id}`,
  ok: true,
  modelResult: result === undefined ? null : { id: `call_${id}`, name: toolName, ok: true, result },
});

function recordedAnswer(trackUrl: string) {
  const final = [
    "Here is the summary.",
    "",
    '<img src=x onerror="window.__pwned=1">',
    "",
    "<script>window.__pwned=2</script>",
    "",
    "[open me](javascript:window.__pwned=3) and ![tracker](" + trackUrl + ")",
    "",
    "\\[",
    "E = mc^2",
    "\\]",
    "",
    "Inline code stays: `\\(not math\\)`.",
    "",
    "```brackwen-tool",
    '{"name":"read_file","arguments":{"path":"a.txt"}}',
    "```",
  ].join("\n");
  return {
    final,
    message: {
      id: "assistant-render",
      role: "assistant",
      content: final,
      createdAt: 1100,
      status: "done",
      model: "mock-model",
      responseMetrics: { outputTokens: 40, durationMs: 61_000, tokensPerSecond: 0.7 },
      responseItems: [
        { id: "response-thinking-1", kind: "text", content: "<think>Let me look at the workspace first.</think>", createdAt: 1200 },
        {
          id: "response-tools-1",
          kind: "tool_events",
          createdAt: 1500,
          events: [
            toolEvent("1", "start", "list_workspace"),
            toolEvent("2", "result", "list_workspace", { entries: [{ path: "a.txt" }, { path: "b.txt" }, { path: "src" }], path: "." }),
            toolEvent("3", "start", "read_file"),
            toolEvent("4", "result", "read_file", { path: "a.txt", contents: "alpha", originalChars: 5 }),
          ],
        },
        { id: "response-text-1", kind: "text", content: final, createdAt: 1800 },
      ],
    },
  };
}

test("a recorded answer draws its thinking and tool runs folded under Processed, and hostile text never acts", async ({
  hostPage: page,
  privateHost,
}) => {
  const marker = uniqueMarker("render");
  const trackUrl = `${mockUrl()}/track.png?m=${marker}`;
  const fetched: string[] = [];
  page.on("request", (request) => fetched.push(request.url()));
  await openRenderPane(page, privateHost.url);
  const { message } = recordedAnswer(trackUrl);
  await plantRenderSession(page, [{ id: "user-render", role: "user", content: "Summarise the workspace", createdAt: 1000 }, message]);

  const answer = page.locator('.agent-message[data-message-id="assistant-render"]');
  const process = answer.locator("details.agent-completed-process");
  await expect(process.locator("> summary")).toHaveText("Processed 1m 1s");
  await expect(process).not.toHaveAttribute("open");
  await expect(process.locator(".agent-tool-summary")).toHaveText(["Listed 3 entries", "Read 1 file"]);
  await expect(answer.getByText("Let me look at the workspace first.")).toBeHidden();

  const body = answer.locator(".agent-message-body");
  await expect(body.locator(".katex-display")).toHaveCount(1);
  // The KaTeX fonts load from the page's own assets.
  await expect
    .poll(() =>
      page.evaluate(() =>
        [...document.fonts].some((face) => face.family.replace(/"/g, "") === "KaTeX_Main" && face.status === "loaded"),
      ),
    )
    .toBe(true);
  expect(fetched.filter((url) => /KaTeX_Main/.test(url) && !url.startsWith(privateHost.url))).toEqual([]);
  await expect(body.locator("p code")).toHaveText("\\(not math\\)");
  const internal = body.locator("details.agent-internal-block");
  await expect(internal.locator("> summary")).toHaveText("BRACKWEN-TOOL");
  await expect(internal).not.toHaveAttribute("open");
  await expect(body).toContainText('<img src=x onerror="window.__pwned=1">');
  await expect(body).toContainText("<script>window.__pwned=2</script>");
  await expect(body.locator("img, script")).toHaveCount(0);
  await expect(body.locator("a.agent-markdown-image-link")).toHaveText("tracker");

  // Drawn, the answer fetched nothing of the remote image by itself.
  expect(fetched.filter((url) => url.includes("/track.png"))).toEqual([]);
  expect(await mockRequests(marker)).toEqual([]);

  await body.getByText("open me").click();
  await body.getByText("tracker").click();
  await expect(page.locator(".agent-pane")).toBeVisible();
  expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  // A plain click on the image's link opens it as any web link: in a sandboxed web tab.
  await expect(page.locator("iframe.editor-web-frame")).toHaveAttribute("src", trackUrl);
  await expect(page.locator("iframe.editor-web-frame")).toHaveAttribute("sandbox", "allow-forms allow-modals allow-same-origin allow-scripts");
});

test("Copy on an answer puts its final text on the clipboard, without thinking or protocol blocks", async ({
  hostPage: page,
  privateHost,
}) => {
  await openRenderPane(page, privateHost.url);
  const { message } = recordedAnswer("https://example.invalid/track.png");
  await plantRenderSession(page, [message]);
  await page.locator('.agent-message[data-message-id="assistant-render"] .agent-copy').click();
  const copied = await page.evaluate(() => (window as unknown as { __copied: string[] }).__copied);
  expect(copied).toHaveLength(1);
  expect(copied[0].startsWith("Here is the summary.")).toBe(true);
  expect(copied[0]).toContain("Inline code stays: `\\(not math\\)`.");
  expect(copied[0]).not.toContain("Let me look");
  expect(copied[0]).not.toContain("brackwen-tool");
});

// A workspace of three files for the streamed run's tools to list and read.
test.describe("streamed from the mock provider", () => {
  const workspace = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-render-"));
  for (const name of ["a.txt", "b.txt", "c.txt"]) writeFileSync(path.join(workspace, name), `${name}\n`);
  test.use({ privateHostOptions: { workspace } });
  test.afterAll(() => rmSync(workspace, { recursive: true, force: true }));

  test("a scripted answer streams with the metrics line and folds its process once done", async ({ hostPage: page, privateHost }) => {
    writeProviders(privateHost);
    certifyMockTools(privateHost);
    const marker = uniqueMarker("stream");
    await mockScript([
      {
        route: "any",
        when: marker,
        times: 1,
        turn: {
          reasoning: ["Let me look ", "at the workspace first."],
          toolCalls: [
            { id: "call_list", name: "list_workspace", arguments: { path: "." } },
            { id: "call_read", name: "read_file", arguments: { path: "a.txt" } },
          ],
        },
      },
      // The pauses between the pieces keep the answer streaming while the metrics line is read.
      { route: "any", when: marker, times: 1, turn: { text: ["Here is ", "the ", "summary."], pieceDelayMs: 1000 } },
    ]);
    await openRenderPane(page, privateHost.url);
    // The pane first loads the sessions kept without a workspace, then those
    // of the host's workspace; the composer takes a message once they are in.
    await awaitWorkspacePane(page);
    await page.locator(".agent-message-input").fill(`Summarise ${marker}`);
    await page.locator(".agent-message-input").press("Enter");
    const answer = page.locator('.agent-message.assistant[data-status="streaming"]');
    // The tool turn comes first; on a busy machine the answer may take a while to start.
    await expect(answer).toHaveCount(1, { timeout: 20_000 });
    await expect(answer.locator(".agent-streaming-metrics")).toContainText("Streaming · output");
    const done = page.locator('.agent-message.assistant[data-status="done"]');
    await expect(done.locator("details.agent-completed-process > summary")).toHaveText(/^Processed /);
    await expect(done.locator(".agent-tool-summary")).toHaveText(["Listed 3 entries", "Read 1 file"]);
    await expect(done.getByText("at the workspace first.")).toBeHidden();
  });
});

import { type ChildProcess, spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { certifyMockTools, expect, mockScript, mockUrl, uniqueMarker, workspaceTest as test, writeProviders } from "./fixtures";
import { buildDir, firstLine, stopProcess } from "./test-host";

// An Agent-mode generation whose model records a plan and then reads a page
// that the scripted HTTP server program serves on 127.0.0.1: the page hears
// both tool results on the stream before the reply.

let server: ChildProcess | undefined;
let serverDir = "";
let pageUrl = "";

test.beforeAll(async () => {
  serverDir = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-page-"));
  const script = path.join(serverDir, "script.json");
  const body =
    "<html><head><title>\n  My  App \n</title><style>p { color: red; }</style></head>" +
    "<body><script>let x = 1;</script><p>Hello</p><p>World</p></body></html>";
  writeFileSync(script, JSON.stringify({ routes: [{ method: "GET", path: "/", body, contentType: "text/html" }] }));
  server = spawn(path.join(buildDir(), "bin", "tests", "scripted-http-server"), ["--script", script], {
    env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const port = await firstLine(server, "scripted-http-server");
  pageUrl = `http://127.0.0.1:${port}/`;
});

test.afterAll(async () => {
  if (server) await stopProcess(server);
  rmSync(serverDir, { recursive: true, force: true });
});

test("update_plan and ui_snapshot results reach the page before the reply", async ({ hostPage: page, privateHost, workspaceDir }) => {
  writeProviders(privateHost);
  certifyMockTools(privateHost);
  await page.goto(privateHost.url);
  const marker = uniqueMarker("page");
  const plan = { items: [{ step: "Read the page", status: "in_progress" }, { step: "Plan the fix", status: "pending" }] };
  await mockScript({ route: "any", when: marker, turn: { toolCalls: [{ id: "call-plan", name: "update_plan", arguments: JSON.stringify(plan) }] } });
  await mockScript({ route: "any", when: marker, turn: { toolCalls: [{ id: "call-page", name: "ui_snapshot", arguments: JSON.stringify({ url: pageUrl }) }] } });
  await mockScript({ route: "any", when: marker, times: 0, turn: { text: ["The page shows My App."] } });

  const request = {
    sessionId: `session-${marker}`,
    streamId: `stream-${marker}`,
    message: `Check the page my dev server shows and plan the fix (${marker})`,
    mode: "agent",
    locale: "en-US",
    config: {
      mode: "user_key",
      baseUrl: `${mockUrl()}/v1`,
      apiKey: "sk-e2e-mock",
      model: "mock-model",
      selectedProviderId: "provider-mock",
      selectedModelId: "mock-model",
      providers: [{ id: "provider-mock", type: "openai-chat", models: [{ id: "mock-model" }] }],
    },
    context: { workspacePath: workspaceDir },
  };
  const result = await page.evaluate(async (req) => {
    type Event = { type: string; toolName?: string; toolOk?: boolean; toolResult?: { modelResult?: { result?: unknown } } };
    const arrivals: Event[] = [];
    const stop = window.__BRACKWEN__.listen("brackwen-ai-stream", (e: { payload: { streamId: string; event: Event } }) => {
      if (e.payload.streamId === req.streamId) arrivals.push(e.payload.event);
    });
    try {
      const reply = await window.__BRACKWEN__.invoke("ai_generate_response", { request: req });
      return { ok: true, arrivals: [...arrivals], reply };
    } catch (error) {
      return { ok: false, arrivals: [...arrivals], reply: String(error) };
    } finally {
      stop();
    }
  }, request);

  expect(result.ok, JSON.stringify(result.reply)).toBe(true);
  const results = result.arrivals.filter((e) => e.type === "tool_result");
  expect(results.map((e) => [e.toolName, e.toolOk])).toEqual([
    ["update_plan", true],
    ["ui_snapshot", true],
  ]);
  expect(results[0].toolResult?.modelResult?.result).toEqual({
    items: [
      { status: "in_progress", step: "Read the page" },
      { status: "pending", step: "Plan the fix" },
    ],
    summary: null,
  });
  expect(results[1].toolResult?.modelResult?.result).toMatchObject({
    status: 200,
    title: "My App",
    textPreview: "My App Hello World",
    url: pageUrl,
  });
});

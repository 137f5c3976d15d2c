import { writeFileSync } from "node:fs";
import path from "node:path";
import { certifyMockTools, expect, mockRequests, mockScript, mockUrl, uniqueMarker, workspaceTest as test, writeProviders } from "./fixtures";

// An Agent-mode generation with the subagent slash command: the model
// delegates two tasks, each worker answers on its own request, and the page
// hears both cards' start and result events on the stream before the reply,
// in task order, as the reply lists them.

type SubagentEvent = { type: string; subagent?: { id: string; status: string; result?: string | null; error?: string | null } };

const subagentShape = (events: SubagentEvent[]) =>
  events
    .filter((e) => e.type === "subagent_start" || e.type === "subagent_result")
    .map((e) => ({ type: e.type, id: e.subagent?.id, status: e.subagent?.status, result: e.subagent?.result ?? null }));

test("delegated tasks report start, start, then their results in task order before the reply", async ({
  hostPage: page,
  privateHost,
  workspaceDir,
}) => {
  writeProviders(privateHost);
  certifyMockTools(privateHost);
  writeFileSync(path.join(workspaceDir, "notes.md"), "Three notes.\n");
  await page.goto(privateHost.url);
  const marker = uniqueMarker("delegate");
  const docs = uniqueMarker("docs-task");
  const code = uniqueMarker("code-task");
  const docsAnswer = `Docs: two typos (${marker})`;
  const codeAnswer = `Code: clean (${marker})`;
  // Each worker is told apart by its task prompt; the first one answers
  // slowly, so the second usually ends first and the results must still
  // come in task order.
  await mockScript({ route: "any", when: docs, turn: { text: ["Docs: two ", `typos (${marker})`], pieceDelayMs: 300 } });
  await mockScript({ route: "any", when: code, turn: { text: [codeAnswer] } });
  // Every main request after the batch carries the workers' results; the
  // answer stays the same whatever repair the run asks for.
  await mockScript({ route: "any", when: docsAnswer, times: 0, turn: { text: ["Both checks are done."] } });
  const tasks = [
    { id: "docs", prompt: `Check the docs for typos ${docs}` },
    { id: "code", prompt: `Check the code for typos ${code}` },
  ];
  await mockScript({
    route: "any",
    when: marker,
    turn: { toolCalls: [{ id: "call-delegate", name: "delegate_subagents", arguments: JSON.stringify({ tasks }) }] },
  });

  const request = {
    sessionId: `session-${marker}`,
    streamId: `stream-${marker}`,
    message: `Look for typos in docs and code (${marker})`,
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
    context: {
      workspacePath: workspaceDir,
      slashCommands: [
        { id: "internal:subagent", domain: "internal", name: "subagent", label: "subagent", description: "", prompt: "" },
      ],
    },
  };
  const result = await page.evaluate(async (req) => {
    const arrivals: SubagentEvent[] = [];
    const stop = window.__BRACKWEN__.listen("brackwen-ai-stream", (e: { payload: { streamId: string; event: SubagentEvent } }) => {
      if (e.payload.streamId === req.streamId) arrivals.push(e.payload.event);
    });
    try {
      const reply = await window.__BRACKWEN__.invoke("ai_generate_response", { request: req });
      // What the page had heard when the reply came.
      return { ok: true, arrivals: [...arrivals], reply };
    } catch (error) {
      return { ok: false, arrivals: [...arrivals], reply: String(error) };
    } finally {
      stop();
    }
  }, request);

  expect(result.ok, JSON.stringify(result.reply)).toBe(true);
  const expected = [
    { type: "subagent_start", id: "docs", status: "running", result: null },
    { type: "subagent_start", id: "code", status: "running", result: null },
    { type: "subagent_result", id: "docs", status: "done", result: docsAnswer },
    { type: "subagent_result", id: "code", status: "done", result: codeAnswer },
  ];
  expect(subagentShape(result.arrivals)).toEqual(expected);
  const reply = result.reply as { events: SubagentEvent[] };
  expect(subagentShape(reply.events)).toEqual(expected);
  // One request per worker, which names its own task and not the other.
  const recorded = await mockRequests("");
  for (const [mine, other] of [
    [docs, code],
    [code, docs],
  ]) {
    expect(recorded.filter((r) => r.body.includes(mine) && !r.body.includes(other))).toHaveLength(1);
  }
});

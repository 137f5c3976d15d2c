import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { BrowserContext, Page } from "@playwright/test";
import {
  certifyMockTools,
  expect,
  installBridge,
  mockProvidersFile,
  mockRequests,
  mockScript,
  mockUrl,
  stalledChatTurn,
  test,
  uniqueMarker,
  writeProviders,
} from "./fixtures";
import { hostEnvironment, startTestHost, stopProcess, type StartedHost } from "./test-host";

// A run cut off by the host's death: after one finished tool call the model
// stalls mid-answer and the host is killed. The next start shows the notice,
// and its retry resends the request once, with the recovery record and text.

async function openPane(context: BrowserContext, host: StartedHost): Promise<Page> {
  const page = await context.newPage();
  await installBridge(page, host.url, host.token);
  await page.addInitScript(() => localStorage.setItem("brackwen.locale", "en-US"));
  await page.goto(host.url);
  await expect(page.locator(".agent-pane")).toHaveAttribute("data-session-state", "ready");
  return page;
}

type RuntimeEvent = { id: string; type: string; phase?: string; toolOk?: boolean; modifiedFiles?: string[] };
type StoredRun = { messageId: string; status?: string; phase?: string; outcome?: string; events: RuntimeEvent[]; modifiedFiles?: string[] };
type StoredMessage = { id: string; status?: string; runtimePhase?: string; runtimeOutcome?: string; runtimeEvents?: RuntimeEvent[] };
type StoredDocument = { runs: StoredRun[]; sessions: { messages: StoredMessage[] }[] };

const readDocument = (file: string): StoredDocument | null => {
  try {
    return JSON.parse(readFileSync(file, "utf8")) as StoredDocument;
  } catch {
    return null;
  }
};

/**
 * The page writes an answer still in flight already repaired as cancelled,
 * so the document a killed host leaves behind has no interrupted run. This
 * puts the killed answer back the way it stood before that repair: status
 * "streaming", its last phase, no outcome and no restored terminal event;
 * and it records `written` as the file its write_file result changed, as the
 * run's change records do.
 */
function unrepairInFlightAnswer(file: string, written: string): void {
  const document = readDocument(file)!;
  const unrepair = (events: RuntimeEvent[]): RuntimeEvent[] =>
    events
      .filter((event) => !event.id.endsWith(":restored-cancelled"))
      .map((event) => (event.type === "tool_result" && event.toolOk === true ? { ...event, modifiedFiles: [written] } : event));
  for (const run of document.runs) {
    run.events = unrepair(run.events);
    run.status = "streaming";
    run.phase = run.events.at(-1)?.phase;
    delete run.outcome;
    run.modifiedFiles = [written];
  }
  for (const message of document.sessions.flatMap((session) => session.messages)) {
    if (!message.runtimeEvents) continue;
    message.runtimeEvents = unrepair(message.runtimeEvents);
    message.status = "streaming";
    message.runtimePhase = message.runtimeEvents.at(-1)?.phase;
    delete message.runtimeOutcome;
  }
  writeFileSync(file, `${JSON.stringify(document, null, 2)}\n`);
}

/** Every message text of a recorded chat request, joined. */
const requestText = (body: string): string =>
  (JSON.parse(body) as { messages: { content: unknown }[] }).messages
    .map((message) => (typeof message.content === "string" ? message.content : JSON.stringify(message.content)))
    .join("\n");

test("a run cut off by a killed host is offered again with its recovery record, once", async ({ context }) => {
  const home = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-resume-"));
  const workspace = path.join(home, "ws");
  mkdirSync(workspace);
  const userDir = path.join(home, "bw");
  const start = () => startTestHost({ userDir, workspace, env: hostEnvironment(home), stderr: "ignore" });
  let host = await start();
  try {
    const files = { url: host.url, token: host.token, userDir, home, log: "" };
    // The model names its wire name, so the run asks for "mock-model".
    const providers = mockProvidersFile(`${mockUrl()}/v1`);
    const models = [{ id: "mock-model", apiModel: "mock-model", supportsAgent: true }];
    writeProviders(files, { ...providers, providers: [{ ...providers.providers[0], models }] });
    // A request asking for work would first probe the model's tool calling.
    certifyMockTools(files);
    const page = await openPane(context, host);
    const marker = uniqueMarker("resume");
    const target = path.join(workspace, "notes.txt");
    await mockScript([
      {
        route: "any",
        when: marker,
        turn: { toolCalls: [{ id: "call-resume-1", name: "write_file", arguments: JSON.stringify({ path: target, contents: "resumed\n" }) }], finish: "tool_calls" },
      },
      stalledChatTurn(marker, "Working on it. "),
    ]);
    await page.locator(".agent-message-input").fill(`please write the notes ${marker}`);
    await page.locator(".agent-message-input").press("Enter");
    const workspaceKey = await page.locator(".agent-pane").getAttribute("data-workspace-key");
    const file = await page.evaluate(
      async (key) => ((await window.__BRACKWEN__.invoke("ai_read_workspace_sessions", { workspaceKey: key })) as { path: string }).path,
      workspaceKey,
    );
    // The tool ran and the model's second turn stalls mid-answer.
    await expect.poll(async () => (await mockRequests(marker)).length).toBe(2);
    await expect(page.locator(".agent-message.assistant").last()).toHaveAttribute("data-status", "streaming");
    await expect
      .poll(() => readDocument(file)?.runs.some((run) => run.events.some((event) => event.type === "tool_result" && event.toolOk === true)))
      .toBe(true);
    expect(readFileSync(target, "utf8")).toBe("resumed\n");
    host.child.kill("SIGKILL");
    await new Promise((resolve) => host.child.once("exit", resolve));
    await page.close();
    unrepairInFlightAnswer(file, target);

    host = await start();
    const again = await openPane(context, host);
    const banner = again.locator(".agent-runtime-recovery-banner");
    await expect(banner).toHaveText(/The previous Agent run was interrupted and restored as cancelled\. 1 files were involved\./);
    await mockScript({ route: "any", when: "[Brackwen interrupted run recovery context]", turn: { text: ["Finished."] } });
    // Two presses in one task: the second finds the run already under way.
    await banner.locator(".agent-runtime-recovery-action").evaluate((button) => {
      (button as HTMLButtonElement).click();
      (button as HTMLButtonElement).click();
    });
    await expect(again.locator(".agent-message.assistant").last()).toHaveAttribute("data-status", "done");
    await expect(again.locator(".agent-message.assistant").last().locator(".agent-message-body")).toHaveText("Finished.");
    // The notice stays until the next load, but its answer is gone: a later press sends nothing.
    await banner.locator(".agent-runtime-recovery-action").click();
    await expect(again.locator(".agent-send-button")).not.toHaveAttribute("data-mode", "stop");
    await expect(again.locator(".agent-message.assistant")).toHaveCount(1);

    const retries = (await mockRequests(marker)).filter((request) => request.body.includes("Runtime recovery checkpoint"));
    expect(retries).toHaveLength(1);
    const text = requestText(retries[0].body);
    // The recovery record reaches the model as the editor context's checkpoint lines.
    expect(text).toContain("- Runtime recovery checkpoint: interrupted previous Agent turn");
    expect(text).toContain("  - Tool results before interruption: 1 completed, 0 failed");
    expect(text).toMatch(/ {2}- Resume boundary: after tool_result write_file \(\S+\)/);
    expect(text).toContain(`    - ${target}`);
    // The message is the user's text followed by the resume text.
    expect(text).toContain(`please write the notes ${marker}\n\n[Brackwen interrupted run recovery context]\n`);
    expect(text).toMatch(/- Resume checkpoint: after tool_result write_file \(\S+\)\./);
  } finally {
    await stopProcess(host.child);
    rmSync(home, { recursive: true, force: true });
  }
});

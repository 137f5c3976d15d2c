import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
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
  openPane,
  stalledChatTurn,
  test,
  uniqueMarker,
  writeProviders,
} from "./fixtures";
import { hostEnvironment, startTestHost, stopProcess, type StartedHost } from "./test-host";

// A run cut off by the host's death: after one finished tool call the model
// stalls mid-answer and the host is killed with SIGKILL, leaving the session
// file exactly as the page last saved it. The next start shows the notice,
// and its retry resends the request once, with the recovery record and text.

/** A new page of `context` bound to `host`, on the agent pane. */
async function newPanePage(context: BrowserContext, host: StartedHost): Promise<Page> {
  const page = await context.newPage();
  await installBridge(page, host.url, host.token);
  await openPane(page, host.url);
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
    const page = await newPanePage(context, host);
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
    // The page's own save records the answer as still streaming, after its finished tool call.
    const inFlight = (document: StoredDocument | null) =>
      document?.runs.some(
        (run) => run.status === "streaming" && run.events.some((event) => event.type === "tool_result" && event.toolOk === true),
      ) ?? false;
    await expect.poll(() => inFlight(readDocument(file))).toBe(true);
    expect(readFileSync(target, "utf8")).toBe("resumed\n");
    host.child.kill("SIGKILL");
    await new Promise((resolve) => host.child.once("exit", resolve));
    await page.close();
    // The killed host left the document as the page last wrote it: nothing repaired it.
    const left = readDocument(file)!;
    expect(inFlight(left)).toBe(true);
    const answer = left.sessions.flatMap((session) => session.messages).find((message) => message.runtimeEvents);
    expect(answer?.status).toBe("streaming");
    expect(answer?.runtimeEvents?.some((event) => event.id.endsWith(":restored-cancelled"))).toBe(false);

    host = await start();
    const again = await newPanePage(context, host);
    const banner = again.locator(".agent-runtime-recovery-banner");
    // The backend reports changed files with the turn's last event, so a turn cut
    // off mid-stream has none recorded and the notice names no count.
    await expect(banner).toContainText("The previous Agent run was interrupted and restored as cancelled.");
    await expect(banner).not.toContainText("files were involved");
    // The load repairs the answer and writes it back ended; the notice stays.
    await expect.poll(() => inFlight(readDocument(file))).toBe(false);
    await expect(banner).toBeVisible();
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
    expect(text).not.toContain("Files already modified before interruption");
    // The message is the user's text followed by the resume text.
    expect(text).toContain(`please write the notes ${marker}\n\n[Brackwen interrupted run recovery context]\n`);
    expect(text).toMatch(/- Resume checkpoint: after tool_result write_file \(\S+\)\./);
  } finally {
    await stopProcess(host.child);
    rmSync(home, { recursive: true, force: true });
  }
});

import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import {
  answerConfirms,
  certifyMockTools,
  expect,
  installBridge,
  mockProvidersFile,
  mockRequests,
  mockScript,
  mockUrl,
  openPane,
  plantSession,
  sessionRecord,
  stalledChatTurn,
  test,
  uniqueMarker,
  writeProviders,
} from "./fixtures";

// Agent runs in Chromium on a private test host against the shared loopback
// mock provider: sending with Enter, the stream into the pane, two sessions
// at once, stop and steer, the replay when the page hears no events, the
// local reply without a model, the approval card with its continuation, and
// the file decisions on planted answers: patches and checkpoint undo. The
// planted answers' files live in the workspace the host was started on: the
// page-facing patch commands reach no other file that no turn of this run
// changed.

const workspace = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-run-"));
test.use({ privateHostOptions: { workspace } });
test.afterAll(() => rmSync(workspace, { recursive: true, force: true }));

const input = (page: Page) => page.locator(".agent-message-input");
const assistants = (page: Page) => page.locator(".agent-message.assistant");
const users = (page: Page) => page.locator(".agent-message.user");

async function send(page: Page, text: string): Promise<void> {
  await input(page).fill(text);
  await input(page).press("Enter");
}

/** Answers one tool-transport probe of the host with a proper tool call. */
const scriptToolProbe = () =>
  mockScript({
    route: "any",
    when: "You are validating whether this provider/model preserves",
    turn: { toolCalls: [{ id: "call-probe", name: "read_file", arguments: JSON.stringify({ path: "AGENTS.md" }) }] },
  });

test("hello streams into the pane and ends done; the next request carries the history and references", async ({
  hostPage: page,
  privateHost,
}) => {
  writeProviders(privateHost);
  await openPane(page, privateHost.url);
  const marker = uniqueMarker("hello");
  await mockScript({ route: "any", when: marker, times: 2, turn: { text: ["Hel", "lo ", "there"], usage: { input: 10, output: 3 } } });
  await send(page, `hello ${marker}`);
  await expect(users(page).locator(".agent-message-body")).toHaveText([`hello ${marker}`]);
  await expect(input(page)).toHaveValue("");
  await expect(assistants(page).last()).toHaveAttribute("data-status", "done");
  await expect(assistants(page).last().locator(".agent-message-body")).toHaveText("Hello there");
  await expect(assistants(page).last().locator(".agent-message-status")).toHaveText("done");

  // A file reference dropped on the pane goes with the second request.
  await page.locator(".agent-pane").evaluate((element, file) => {
    const data = new DataTransfer();
    data.setData("application/x-brackwen-agent-context", JSON.stringify({ path: file, name: "notes.md", kind: "file" }));
    for (const type of ["dragenter", "dragover", "drop"]) element.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
  }, path.join(workspace, "notes.md"));
  await expect(page.locator(".agent-context-chip")).toHaveText(["notes.md×"]);
  await send(page, "and again");
  await expect(assistants(page)).toHaveCount(2);
  await expect(assistants(page).last()).toHaveAttribute("data-status", "done");
  await expect(page.locator(".agent-context-chip")).toHaveCount(0);

  const recorded = await mockRequests(marker);
  expect(recorded).toHaveLength(2);
  const second = JSON.parse(recorded[1].body) as { messages: { role: string; content: unknown }[] };
  const text = JSON.stringify(second.messages);
  expect(text).toContain(`hello ${marker}`);
  expect(text).toContain("Hello there");
  expect(text).toContain("and again");
  expect(text).toContain(JSON.stringify(path.join(workspace, "notes.md")).slice(1, -1));
});

test("two sessions stream at once without mixing", async ({ hostPage: page, privateHost }) => {
  writeProviders(privateHost);
  await openPane(page, privateHost.url);
  const first = uniqueMarker("first");
  const second = uniqueMarker("second");
  await mockScript({ route: "any", when: first, turn: { text: ["one-", "one-", "one-", "one."], pieceDelayMs: 1500 } });
  await mockScript({ route: "any", when: second, turn: { text: ["two-", "two-", "two-", "two."] } });
  await send(page, `first ${first}`);
  await expect(assistants(page).last()).toHaveAttribute("data-status", "streaming");
  await page.locator(".agent-new-session").click();
  await expect(assistants(page)).toHaveCount(0);
  await send(page, `second ${second}`);
  await expect(assistants(page).last().locator(".agent-message-body")).toHaveText("two-two-two-two.");
  await expect(assistants(page).last()).toHaveAttribute("data-status", "done");
  await page.locator(".agent-session-menu-button").click();
  await page.locator(".agent-session-item", { hasText: first }).click();
  await expect(assistants(page).last().locator(".agent-message-body")).toHaveText("one-one-one-one.");
  await expect(assistants(page).last()).toHaveAttribute("data-status", "done");
});

test("stop mid-stream leaves the answer cancelled; a send right after reaches the mock after the cancel", async ({
  hostPage: page,
  privateHost,
}) => {
  writeProviders(privateHost);
  await openPane(page, privateHost.url);
  const marker = uniqueMarker("stop");
  const next = uniqueMarker("next");
  await mockScript(stalledChatTurn(marker, "Part one. "));
  await mockScript({ route: "any", when: next, turn: { text: ["Next answer"] } });
  await send(page, `long ${marker}`);
  const answer = assistants(page).first();
  // The provider has begun its answer and stalls: the run is mid-stream.
  await expect.poll(async () => (await mockRequests(marker)).length).toBe(1);
  await expect(answer).toHaveAttribute("data-status", "streaming");
  await expect(page.locator(".agent-send-button")).toHaveAttribute("data-mode", "stop");
  await page.locator(".agent-send-button").click();
  await expect(answer).toHaveAttribute("data-status", "cancelled");
  await expect(answer.locator(".agent-message-status")).toHaveText("cancelled");
  const stopped = await answer.locator(".agent-message-body").textContent();
  await send(page, `next ${next}`);
  await expect(assistants(page).last().locator(".agent-message-body")).toHaveText("Next answer");
  await expect(assistants(page).last()).toHaveAttribute("data-status", "done");
  // The stopped answer took nothing more of its stream.
  await expect(answer.locator(".agent-message-body")).toHaveText(stopped!);
  await expect(answer).toHaveAttribute("data-status", "cancelled");
  expect(await mockRequests(next)).toHaveLength(1);
});

test("sending during a run steers: the old answer is cancelled and the guidance sent", async ({ hostPage: page, privateHost }) => {
  writeProviders(privateHost);
  await openPane(page, privateHost.url);
  const marker = uniqueMarker("steer");
  const guidance = uniqueMarker("guidance");
  await mockScript(stalledChatTurn(marker, "Working. "));
  await mockScript({ route: "any", when: guidance, turn: { text: ["Steered answer"] } });
  await send(page, `task ${marker}`);
  await expect.poll(async () => (await mockRequests(marker)).length).toBe(1);
  await expect(assistants(page).first()).toHaveAttribute("data-status", "streaming");
  await input(page).fill(`use tabs ${guidance}`);
  await expect(page.locator(".agent-send-button")).toHaveAttribute("data-mode", "steer");
  await input(page).press("Enter");
  await expect(assistants(page).first()).toHaveAttribute("data-status", "cancelled");
  await expect(assistants(page).last().locator(".agent-message-body")).toHaveText("Steered answer");
  await expect(users(page).last()).toHaveAttribute("data-status", "sent");
  await expect(users(page).last().locator(".agent-message-status")).toHaveText("guidance sent");
});

test("when the page cannot listen, the whole answer appears once the clock has passed one second", async ({
  context,
  privateHost,
}) => {
  writeProviders(privateHost);
  const page = await context.newPage();
  // Runs before the bridge: its listen refuses the stream event, and the
  // page counts the replies of generate calls.
  await page.addInitScript(() => {
    const define = Object.defineProperty;
    Object.defineProperty = function (target: object, key: PropertyKey, descriptor: PropertyDescriptor) {
      if (target === window && key === "__BRACKWEN__" && descriptor.value) {
        const api = descriptor.value as { invoke: (c: string, a?: unknown) => Promise<unknown>; listen: (n: string, h: unknown) => unknown };
        const wrapped = Object.freeze({
          ...api,
          invoke(command: string, args?: unknown) {
            const reply = api.invoke(command, args);
            if (command === "ai_generate_response") {
              const w = window as unknown as { __replies?: number };
              void reply.finally(() => (w.__replies = (w.__replies ?? 0) + 1));
            }
            return reply;
          },
          listen(name: string, handler: unknown) {
            if (name === "brackwen-ai-stream") throw new Error("listen refused by the test");
            return api.listen(name, handler);
          },
        });
        return define(target, key, { ...descriptor, value: wrapped });
      }
      return define(target, key, descriptor);
    } as typeof Object.defineProperty;
  });
  await installBridge(page, privateHost.url, privateHost.token);
  await page.clock.install();
  await openPane(page, privateHost.url);
  // Hold the page's clock still until the test moves it: on a loaded machine
  // real time alone must not reach the one-second replay.
  await page.clock.pauseAt(Date.now() + 1000);
  const marker = uniqueMarker("replay");
  const pieces = Array.from({ length: 40 }, (_, i) => `w${i} `);
  await mockScript({ route: "any", when: marker, turn: { text: pieces } });
  await send(page, `replay ${marker}`);
  await expect.poll(() => page.evaluate(() => (window as unknown as { __replies?: number }).__replies ?? 0)).toBe(1);
  const answer = assistants(page).last();
  await expect(answer).toHaveAttribute("data-status", "streaming");
  // No text has come yet: the answer shows only that it is thinking.
  await expect(answer.locator(".agent-message-body")).toHaveText("Thinking...");
  await page.clock.runFor(1000);
  // The replay then draws frame by frame.
  await page.clock.resume();
  await expect(answer.locator(".agent-message-body")).toHaveText(pieces.join("").trim());
  await expect(answer).toHaveAttribute("data-status", "done");
  await page.close();
});

test("with no usable model the local reply appears, the settings open and the mock records nothing", async ({
  hostPage: page,
  privateHost,
}) => {
  const providers = mockProvidersFile(`${mockUrl()}/v1`);
  writeProviders(privateHost, { ...providers, apiKey: "", providers: providers.providers.map((p) => ({ ...p, auth: "" })) });
  await openPane(page, privateHost.url);
  const marker = uniqueMarker("nomodel");
  await send(page, `hello ${marker}`);
  await expect(users(page).locator(".agent-message-body")).toHaveText([`hello ${marker}`]);
  await expect(assistants(page).last()).toHaveAttribute("data-status", "done");
  await expect(assistants(page).last().locator(".agent-message-body")).toContainText("No usable model is configured");
  await expect(page.getByRole("dialog", { name: "Settings" })).toBeVisible();
  expect(await mockRequests(marker)).toEqual([]);
});

test("a write outside the workspace raises the card; Allow twice sends one continuation that writes the file", async ({
  hostPage: page,
  privateHost,
}) => {
  writeProviders(privateHost);
  certifyMockTools(privateHost);
  await openPane(page, privateHost.url);
  const marker = uniqueMarker("approve");
  const outside = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-outside-"));
  const target = path.join(outside, "approved.txt");
  try {
    const args = JSON.stringify({ path: target, contents: "approved bytes\n" });
    await scriptToolProbe();
    // The call held back for approval ends the run: no other model turn
    // follows it, so nothing else is scripted for the marker (the
    // continuation's history holds the marker too and would take it).
    await mockScript({ route: "any", when: marker, turn: { toolCalls: [{ id: "call-out-1", name: "write_file", arguments: args }] } });
    await send(page, `write outside ${marker}`);
    const card = page.locator(".agent-approval-card");
    await expect(card).toBeVisible();
    await expect(card.locator(".agent-approval-paths li")).toHaveText([target]);
    await expect(assistants(page).last()).toHaveAttribute("data-status", "done");
    expect(await mockRequests(marker)).toHaveLength(1);
    // The continuation replays the call, then the model answers.
    await mockScript({ route: "any", when: "Approved this write", turn: { text: ["Wrote it."] } });
    const allow = card.locator(".agent-approval-allow");
    await allow.evaluate((button) => {
      (button as HTMLButtonElement).click();
      (button as HTMLButtonElement).click();
    });
    await expect(assistants(page).last().locator(".agent-message-body")).toHaveText("Wrote it.");
    await expect(card).toHaveClass(/approved/);
    expect(readFileSync(target, "utf8")).toBe("approved bytes\n");
    const continuations = (await mockRequests("Approved this write")).filter((r) => r.body.includes(marker));
    expect(continuations).toHaveLength(1);
    // The pending call is replayed under its own id, and the approval names the absolute path.
    expect(continuations[0].body).toContain("call-out-1");
    const messages = (JSON.parse(continuations[0].body) as { messages: { role: string; content: unknown }[] }).messages;
    expect(messages.some((m) => m.role === "user" && typeof m.content === "string" && m.content.includes(`Approved this write:\n- ${target}\n`))).toBe(true);
    // No user message was added for the continuation.
    await expect(users(page)).toHaveCount(1);
  } finally {
    rmSync(outside, { recursive: true, force: true });
  }
});

// The host opens the test workspace at start, so the sessions are keyed by its path.
const KEY = workspace;

/** Writes a session with `messages` for the page to load, then reloads it. */
const plantRunSession = (page: Page, messages: unknown[]) => plantSession(page, KEY, sessionRecord("session-a", "Planted", messages));

test("a planted proposal applies after the confirmation; a second on changed text shows the translated mismatch and failed", async ({
  hostPage: page,
  privateHost,
}) => {
  const dir = mkdtempSync(path.join(workspace, "patch-"));
  const target = path.join(dir, "notes.txt");
  writeFileSync(target, "alpha beta\n");
  try {
    await openPane(page, privateHost.url, { locale: "zh-CN" });
    const proposal = (id: string, messageId: string, rangeStart: number, rangeEnd: number, expectedText: string, replacementText: string) => ({
      id,
      sessionId: "session-a",
      messageId,
      path: target,
      rangeStart,
      rangeEnd,
      expectedText,
      replacementText,
      diff: `-${expectedText}\n+${replacementText}`,
    });
    await plantRunSession(page, [
      { id: "user-1", role: "user", content: "Capitalise", createdAt: 1000 },
      { id: "assistant-1", role: "assistant", content: "Proposed.", createdAt: 1001, status: "done", patchProposal: proposal("p1", "assistant-1", 0, 5, "alpha", "ALPHA"), patchStatus: "pending" },
      { id: "user-2", role: "user", content: "And more", createdAt: 1002 },
      { id: "assistant-2", role: "assistant", content: "Proposed.", createdAt: 1003, status: "done", patchProposal: proposal("p2", "assistant-2", 6, 11, "gamma", "GAMMA"), patchStatus: "pending" },
    ]);
    const questions = answerConfirms(page);
    const first = page.locator('.agent-message[data-message-id="assistant-1"] .agent-patch');
    await first.locator(".agent-patch-apply").click();
    await expect(first).toHaveAttribute("data-patch-status", "applied");
    await expect(first.locator(".agent-patch-apply")).toBeDisabled();
    await expect(first.locator(".agent-patch-apply")).toHaveText("已应用");
    expect(readFileSync(target, "utf8")).toBe("ALPHA beta\n");
    expect(questions).toEqual([`将补丁应用到 ${target}？`]);

    const second = page.locator('.agent-message[data-message-id="assistant-2"] .agent-patch');
    await second.locator(".agent-patch-apply").click();
    await expect(second).toHaveAttribute("data-patch-status", "failed");
    await expect(page.locator(".status-message")).toHaveText("补丁与当前文件内容不再匹配");
    // A failed patch can be tried again.
    await expect(second.locator(".agent-patch-apply")).toBeEnabled();
    expect(readFileSync(target, "utf8")).toBe("ALPHA beta\n");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("undo refuses and changes nothing when a later answer cannot be fully undone", async ({ hostPage: page, privateHost }) => {
  await openPane(page, privateHost.url);
  const dir = mkdtempSync(path.join(workspace, "undo-"));
  const target = path.join(dir, "kept.txt");
  writeFileSync(target, "current\n");
  try {
    const messages = [
      { id: "user-1", role: "user", content: "Write it", createdAt: 1000 },
      {
        id: "assistant-1",
        role: "assistant",
        content: "Stopped.",
        createdAt: 1001,
        status: "cancelled",
        toolEvents: [{ id: "tool-result-1", kind: "result", text: "Wrote kept.txt", createdAt: 1002, toolName: "write_file", ok: true, modelResult: { name: "write_file", result: { path: target } } }],
      },
      { id: "user-2", role: "user", content: "Again", createdAt: 1003 },
      {
        id: "assistant-2",
        role: "assistant",
        content: "Done.",
        createdAt: 1004,
        status: "done",
        modifiedFiles: [{ path: target, name: "kept.txt", status: "modified", unifiedDiff: "", additions: 0, deletions: 0, restoreContents: "old\n", restoreEncoding: "utf-8" }],
      },
    ];
    const file = await plantRunSession(page, messages);
    const questions = answerConfirms(page);
    const unavailable = "Messages after this checkpoint do not have file restore snapshots, so Brackwen cannot fully undo them";
    // After user-2 the only change lacks the digest of the bytes it left.
    await page.locator('.agent-message[data-message-id="user-2"] .agent-checkpoint-undo').click();
    await expect(page.locator(".status-message")).toHaveText(unavailable);
    // After user-1 the cancelled write has no change record at all.
    await page.locator('.agent-message[data-message-id="user-1"] .agent-checkpoint-undo').click();
    await expect(page.locator(".status-message")).toHaveText(unavailable);
    expect(questions).toEqual([]);
    await expect(page.locator(".agent-message")).toHaveCount(4);
    expect(readFileSync(target, "utf8")).toBe("current\n");
    expect(JSON.parse(readFileSync(file, "utf8")).sessions[0].messages).toHaveLength(4);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

const sha256 = (text: string) => createHash("sha256").update(text).digest("hex");

/** Two answers that changed one file twice: original -> first -> second. */
function twoChanges(target: string) {
  const record = (before: string, after: string) => ({
    path: target,
    name: path.basename(target),
    status: "modified",
    unifiedDiff: `-${before}+${after}`,
    additions: 1,
    deletions: 1,
    restoreContents: before,
    restoreEncoding: "utf-8",
    afterSha256: sha256(after),
  });
  return [
    { id: "user-1", role: "user", content: "Change it", createdAt: 1000 },
    { id: "assistant-1", role: "assistant", content: "Changed.", createdAt: 1001, status: "done", modifiedFiles: [record("original\n", "first\n")] },
    { id: "user-2", role: "user", content: "Again", createdAt: 1002 },
    { id: "assistant-2", role: "assistant", content: "Changed again.", createdAt: 1003, status: "done", modifiedFiles: [record("first\n", "second\n")] },
  ];
}

test("undo of a file changed twice asks with the count and path, then restores the original bytes", async ({ hostPage: page, privateHost }) => {
  await openPane(page, privateHost.url);
  const dir = mkdtempSync(path.join(workspace, "undo-"));
  const target = path.join(dir, "twice.txt");
  writeFileSync(target, "second\n");
  try {
    await plantRunSession(page, twoChanges(target));
    const questions = answerConfirms(page);
    await page.locator('.agent-message[data-message-id="user-1"] .agent-checkpoint-undo').click();
    await expect(page.locator(".status-message")).toHaveText("Restored to checkpoint and reverted 2 file changes");
    expect(questions).toEqual([`Undo 2 file changes made after this message?\n${target}`]);
    expect(readFileSync(target, "utf8")).toBe("original\n");
    await expect(page.locator(".agent-message")).toHaveCount(1);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("undo after an outside edit refuses with the translated text and every file stays as it was", async ({ hostPage: page, privateHost }) => {
  await openPane(page, privateHost.url);
  const dir = mkdtempSync(path.join(workspace, "undo-"));
  const target = path.join(dir, "twice.txt");
  const other = path.join(dir, "other.txt");
  writeFileSync(target, "edited outside\n");
  writeFileSync(other, "other now\n");
  try {
    const messages = twoChanges(target);
    (messages[3] as { modifiedFiles: unknown[] }).modifiedFiles.push({
      path: other, name: "other.txt", status: "modified", unifiedDiff: "", additions: 0, deletions: 0,
      restoreContents: "other before\n", restoreEncoding: "utf-8", afterSha256: sha256("other now\n"),
    });
    await plantRunSession(page, messages);
    answerConfirms(page);
    await page.locator('.agent-message[data-message-id="user-1"] .agent-checkpoint-undo').click();
    await expect(page.locator(".status-message")).toHaveText(`Files changed after the agent edited them: ${target}`);
    expect(readFileSync(target, "utf8")).toBe("edited outside\n");
    expect(readFileSync(other, "utf8")).toBe("other now\n");
    await expect(page.locator(".agent-message")).toHaveCount(4);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("a run stopped after writing a file still lists it, and undo restores it", async ({ hostPage: page, privateHost }) => {
  writeProviders(privateHost);
  certifyMockTools(privateHost);
  await openPane(page, privateHost.url);
  const marker = uniqueMarker("stopwrite");
  const target = path.join(workspace, "stopped.txt");
  writeFileSync(target, "original\n");
  try {
    // The write, then a model turn that stalls until the user stops the run.
    const args = JSON.stringify({ path: "stopped.txt", contents: "written by the agent\n" });
    await scriptToolProbe();
    await mockScript({ route: "any", when: marker, turn: { toolCalls: [{ id: "call-stop-1", name: "write_file", arguments: args }] } });
    await mockScript(stalledChatTurn(marker, "Wrote it. "));
    await send(page, `write then wait ${marker}`);
    await expect.poll(async () => (await mockRequests(marker)).length).toBe(2);
    expect(readFileSync(target, "utf8")).toBe("written by the agent\n");
    const answer = assistants(page).last();
    await page.locator(".agent-send-button").click();
    await expect(answer).toHaveAttribute("data-status", "cancelled");
    // The stopped turn's error event still brings the change record.
    await expect(answer.locator(".agent-modified-files .agent-modified-file-path")).toHaveText(["stopped.txt"]);

    const questions = answerConfirms(page);
    await users(page).last().locator(".agent-checkpoint-undo").click();
    await expect(page.locator(".status-message")).toHaveText("Restored to checkpoint and reverted 1 file change");
    expect(questions).toEqual(["Undo 1 file change made after this message?\nstopped.txt"]);
    expect(readFileSync(target, "utf8")).toBe("original\n");
    await expect(assistants(page)).toHaveCount(0);
  } finally {
    rmSync(target, { force: true });
  }
});

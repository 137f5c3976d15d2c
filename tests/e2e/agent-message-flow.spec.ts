import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import {
  answerConfirms,
  awaitWorkspacePane,
  certifyMockTools,
  expect,
  installBridge,
  mockProvidersFile,
  mockRequests,
  mockScript,
  mockUrl,
  openPane,
  type PrivateHost,
  test,
  uniqueMarker,
  writeProviders,
} from "./fixtures";
import { hostEnvironment, startTestHost, stopProcess } from "./test-host";

// A sent user message in Chromium on the test host against the mock
// provider: what it carried (a file reference, a slash command, a pasted
// image) shows on it; editing it cuts the conversation and runs again; an
// answer's changed file opens its diff tab; and after the host restarts, an
// earlier session's change outside the workspace is still undone.

const input = (page: Page) => page.locator(".agent-message-input");
const users = (page: Page) => page.locator(".agent-message.user");
const assistants = (page: Page) => page.locator(".agent-message.assistant");

/** Pastes one small PNG into the message box as the browser would. */
async function pasteImage(page: Page, name: string): Promise<void> {
  await input(page).evaluate((element, name) => {
    const data = new DataTransfer();
    const png = Uint8Array.from(
      atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="),
      (c) => c.charCodeAt(0),
    );
    data.items.add(new File([png], name, { type: "image/png" }));
    element.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, name);
}

/** Drops a file reference on the pane, as the file tree's drag does. */
async function dropReference(page: Page, file: string): Promise<void> {
  await page.locator(".agent-pane").evaluate((element, file) => {
    const data = new DataTransfer();
    data.setData("application/x-brackwen-agent-context", JSON.stringify({ path: file, name: path(file), kind: "file" }));
    for (const type of ["dragenter", "dragover", "drop"]) element.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
    function path(value: string) {
      return value.split("/").pop() ?? value;
    }
  }, file);
}

const workspace = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-message-"));
test.afterAll(() => rmSync(workspace, { recursive: true, force: true }));

test.describe("on the workspace the host was started on", () => {
  test.use({ privateHostOptions: { workspace } });

  test("a sent message shows its reference, slash command and image; editing it cuts the conversation and runs again", async ({
    hostPage: page,
    privateHost,
  }) => {
    writeProviders(privateHost);
    await openPane(page, privateHost.url);
    const first = uniqueMarker("first");
    const edited = uniqueMarker("edited");
    await mockScript({ route: "any", when: first, turn: { text: ["First answer"] } });
    await mockScript({ route: "any", when: edited, turn: { text: ["Edited answer"] } });

    const notes = path.join(workspace, "notes.md");
    writeFileSync(notes, "# Notes\n");
    await dropReference(page, notes);
    await page.locator(".agent-slash-button").click();
    await page.locator('.agent-slash-option[data-command-id="internal:init"]').click();
    await input(page).click();
    await pasteImage(page, "shot.png");
    await expect(page.locator(".agent-composer .agent-image-chip")).toHaveCount(1);
    await input(page).fill(`look at this ${first}`);
    await input(page).press("Enter");

    const sent = users(page).first();
    await expect(sent.locator(".agent-message-body")).toHaveText(`look at this ${first}`);
    await expect(sent.locator(".agent-message-references .agent-message-reference-chip")).toHaveText(["notes.md"]);
    await expect(sent.locator(".agent-message-references .agent-message-reference-chip")).toHaveAttribute("title", `File: ${notes}`);
    await expect(sent.locator(".agent-message-references .agent-message-slash-chip")).toHaveText(["/init"]);
    await expect(sent.locator(".agent-message-images img")).toHaveAttribute("alt", "Attached image shot.png");
    await expect(sent.locator(".agent-message-images img")).toHaveAttribute("src", /^data:image\/png;base64,/);
    await expect(assistants(page).last()).toHaveAttribute("data-status", "done");
    await expect(assistants(page).last().locator(".agent-message-body")).toHaveText("First answer");

    // The same message drawn from the stored session after a reload.
    await page.reload();
    await awaitWorkspacePane(page);
    await expect(sent.locator(".agent-message-references .agent-message-reference-chip")).toHaveText(["notes.md"]);
    await expect(sent.locator(".agent-message-references .agent-message-slash-chip")).toHaveText(["/init"]);
    await expect(sent.locator(".agent-message-images img")).toHaveCount(1);

    // Edit: Escape leaves it as it was; Ctrl+Enter sends the new text.
    await sent.locator(".agent-message-edit").click();
    const box = sent.locator(".agent-message-edit-input");
    await expect(box).toHaveValue(`look at this ${first}`);
    await box.press("Escape");
    await expect(box).toHaveCount(0);
    await expect(sent.locator(".agent-message-body")).toHaveText(`look at this ${first}`);
    await sent.locator(".agent-message-edit").click();
    await box.fill(`look again ${edited}`);
    await box.press("Control+Enter");

    await expect(assistants(page).last().locator(".agent-message-body")).toHaveText("Edited answer");
    await expect(assistants(page).last()).toHaveAttribute("data-status", "done");
    await expect(users(page)).toHaveCount(1);
    await expect(assistants(page)).toHaveCount(1);
    await expect(users(page).first().locator(".agent-message-body")).toHaveText(`look again ${edited}`);
    // It still carries what it carried, and the session is named after the new text.
    await expect(users(page).first().locator(".agent-message-references .agent-message-reference-chip")).toHaveText(["notes.md"]);
    await expect(users(page).first().locator(".agent-message-images img")).toHaveCount(1);
    await expect(page.locator(".agent-session-menu-button")).toContainText("look again");

    const requests = await mockRequests(edited);
    expect(requests).toHaveLength(1);
    const body = requests[0].body;
    // The edited request replaces the first one: the first answer is not its history.
    expect(body).not.toContain("First answer");
    expect(body).toContain(JSON.stringify(notes).slice(1, -1));
  });

  test("the changed file of an answer opens its diff tab", async ({ hostPage: page, privateHost }) => {
    writeProviders(privateHost);
    certifyMockTools(privateHost);
    await openPane(page, privateHost.url);
    const marker = uniqueMarker("diff");
    const target = path.join(workspace, "changed.txt");
    writeFileSync(target, "one\ntwo\n");
    await mockScript([
      {
        route: "any",
        when: marker,
        turn: { toolCalls: [{ id: "call-diff-1", name: "write_file", arguments: JSON.stringify({ path: target, contents: "one\nthree\n" }) }], finish: "tool_calls" },
      },
      { route: "any", when: marker, turn: { text: ["Changed it."] } },
    ]);
    await input(page).fill(`change the file ${marker}`);
    await input(page).press("Enter");
    const answer = assistants(page).last();
    await expect(answer).toHaveAttribute("data-status", "done");
    const row = answer.locator(".agent-modified-files li");
    await expect(row.locator(".agent-modified-file-path")).toHaveText(["changed.txt"]);
    await expect(row.locator(".agent-modified-file-status")).toHaveText("Modified");
    await expect(row.locator(".agent-modified-file-counts")).toHaveText("+1 -1");
    const open = row.locator(".agent-modified-file-open");
    await expect(open).toHaveAttribute("title", "View diff for changed.txt");
    await open.click();
    await expect(page.locator(".editor-group.active .editor-tab.active .editor-tab-name")).toHaveText("changed.txt diff");
    const content = page.locator(".editor-group.active .editor-pane:not([hidden]) .cm-content");
    await expect(content).toContainText("-two");
    await expect(content).toContainText("+three");
    await expect(page.locator(".status-message")).toContainText("changed.txt diff");
  });
});

test("after a restart, an earlier session's change outside the workspace is undone", async ({ context }) => {
  const home = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-restart-"));
  const ws = path.join(home, "ws");
  const outside = path.join(home, "outside");
  mkdirSync(ws);
  mkdirSync(outside);
  const userDir = path.join(home, "bw");
  const start = () => startTestHost({ userDir, workspace: ws, env: hostEnvironment(home), stderr: "ignore" });
  const target = path.join(outside, "settings.ini");
  writeFileSync(target, "original\n");
  let host = await start();
  const openHostPage = async (url: string, token: string) => {
    const page = await context.newPage();
    await installBridge(page, url, token);
    await openPane(page, url);
    return page;
  };
  try {
    const files: PrivateHost = { url: host.url, token: host.token, userDir, home, log: "" };
    // Full access: the write outside the workspace needs no approval.
    writeProviders(files, { ...mockProvidersFile(`${mockUrl()}/v1`), fileAccessMode: "externalFullAccess" });
    certifyMockTools(files);
    let page = await openHostPage(host.url, host.token);
    const marker = uniqueMarker("restart");
    await mockScript([
      {
        route: "any",
        when: marker,
        turn: { toolCalls: [{ id: "call-restart-1", name: "write_file", arguments: JSON.stringify({ path: target, contents: "agent\n" }) }], finish: "tool_calls" },
      },
      { route: "any", when: marker, turn: { text: ["Wrote it."] } },
    ]);
    await input(page).fill(`change the outside file ${marker}`);
    await input(page).press("Enter");
    await expect(assistants(page).last()).toHaveAttribute("data-status", "done");
    await expect(assistants(page).last().locator(".agent-modified-files .agent-modified-file-path")).toHaveText([target]);
    await expect(assistants(page).last().locator(".agent-modified-file-external")).toHaveText("Outside the workspace");
    expect(readFileSync(target, "utf8")).toBe("agent\n");
    // The page's save has the answer with its change on disk before the host stops.
    const workspaceKey = await page.locator(".agent-pane").getAttribute("data-workspace-key");
    const sessionFile = await page.evaluate(
      async (key) => ((await window.__BRACKWEN__.invoke("ai_read_workspace_sessions", { workspaceKey: key })) as { path: string }).path,
      workspaceKey,
    );
    const stored = () => {
      try {
        return readFileSync(sessionFile, "utf8");
      } catch {
        return "";
      }
    };
    await expect.poll(stored).toContain("Wrote it.");
    await expect.poll(stored).toContain('"restoreContents"');
    await page.close();
    await stopProcess(host.child);

    host = await start();
    page = await openHostPage(host.url, host.token);
    await expect(users(page)).toHaveCount(1);
    // Undo asks before it writes; the test answers yes.
    const questions = answerConfirms(page);
    await users(page).first().locator(".agent-checkpoint-undo").click();
    await expect(page.locator(".status-message")).toHaveText("Restored to checkpoint and reverted 1 file change");
    expect(readFileSync(target, "utf8")).toBe("original\n");
    expect(questions).toHaveLength(1);
    expect(questions[0]).toContain(target);
    await expect(assistants(page)).toHaveCount(0);
    await page.close();
  } finally {
    await stopProcess(host.child);
    rmSync(home, { recursive: true, force: true });
  }
});

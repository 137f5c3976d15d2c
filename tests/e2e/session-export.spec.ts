import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import type { Page } from "@playwright/test";
import { certifyMockTools, expect, mockScript, openPane, type PrivateHost, uniqueMarker, workspaceTest as test, writeProviders } from "./fixtures";

// Export session through the host's save dialog, on a test host started on a
// workspace folder: the dialog proposes the file in the workspace folder, and
// a name typed over the proposed one's stem (the chooser then keeps ".md"
// behind the typed name) is saved under the name typed. The stand-in answers
// with what the user would have typed into the chooser.

async function sendTurn(page: Page, host: PrivateHost): Promise<void> {
  writeProviders(host);
  certifyMockTools(host);
  await openPane(page, host.url);
  const marker = uniqueMarker("export");
  await mockScript({ route: "any", when: marker, turn: { text: ["Exported."] } });
  await page.locator(".agent-message-input").fill(`Export me ${marker}`);
  await page.locator(".agent-message-input").press("Enter");
  await expect(page.locator(".agent-message.assistant").last()).toHaveAttribute("data-status", "done");
}

/** The arguments of the host's save dialogs, from its log. */
function saveDialogs(host: PrivateHost): { defaultPath?: string }[] {
  return readFileSync(host.log, "utf8")
    .split("\n")
    .filter((line) => line.startsWith("[op] dialog.save "))
    .map((line) => JSON.parse(line.slice("[op] dialog.save ".length)));
}

test("the save dialog starts in the workspace folder and keeps a typed .md name as typed", async ({ hostPage: page, privateHost, workspaceDir }) => {
  await sendTurn(page, privateHost);
  const cases = [
    // What the chooser answers for a typed name, and the file that must be written.
    ["export-session.md.md", "export-session.md"],
    ["Notes.MD.md", "Notes.MD"],
    ["plain.md", "plain.md"],
    ["kept.md.txt", "kept.md.txt"],
  ];
  for (const [answer, written] of cases) {
    await page.evaluate((value) => window.__BRACKWEN__.invoke("test_queue_dialog_answer", { answer: value }), path.join(workspaceDir, answer));
    await page.locator(".agent-export-session-button").click();
    await expect.poll(() => existsSync(path.join(workspaceDir, written)), { message: `${answer} saved as ${written}` }).toBe(true);
    expect(readFileSync(path.join(workspaceDir, written), "utf8")).toContain("## User");
  }
  expect(readdirSync(workspaceDir).sort()).toEqual(cases.map(([, written]) => written).sort());
  const dialogs = saveDialogs(privateHost);
  expect(dialogs).toHaveLength(cases.length);
  for (const dialog of dialogs) {
    expect(path.dirname(dialog.defaultPath ?? "")).toBe(workspaceDir);
    expect(dialog.defaultPath).toMatch(/\.md$/);
  }
});

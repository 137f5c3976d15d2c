import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, openPane, type PrivateHost, test, writeProviders } from "./fixtures";

// A confirmation is the program's own dialog: titled with the program's name
// (not "JavaScript - <address>"), its buttons in the interface language, and
// answered with the keyboard. No script dialog comes up at all.

const workspace = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-confirm-"));
test.use({ privateHostOptions: { workspace } });
test.afterAll(() => rmSync(workspace, { recursive: true, force: true }));

async function openIn(page: Page, host: PrivateHost, locale: string): Promise<string[]> {
  const scriptDialogs: string[] = [];
  page.on("dialog", (dialog) => {
    scriptDialogs.push(dialog.message());
    void dialog.dismiss();
  });
  await openPane(page, host.url, { locale });
  return scriptDialogs;
}

async function askFullAccess(page: Page): Promise<void> {
  await page.locator(".agent-file-access-button").click();
  await page.locator('.agent-picker-menu [data-mode="externalFullAccess"]').click();
}

for (const { locale, ok, cancel, question } of [
  { locale: "zh-CN", ok: "确定", cancel: "取消", question: "允许 Agent 不经询问读写工作区外的文件吗？" },
  { locale: "en-US", ok: "OK", cancel: "Cancel", question: "Allow the agent to read and write files outside the workspace without asking?" },
]) {
  test(`a confirmation in ${locale} is titled Brackwen with ${ok} and ${cancel}, and follows the keyboard`, async ({ hostPage: page, privateHost }) => {
    writeProviders(privateHost);
    const scriptDialogs = await openIn(page, privateHost, locale);
    const button = page.locator(".agent-file-access-button");
    await expect(button).toHaveAttribute("data-mode", "workspaceLimited");

    await askFullAccess(page);
    const dialog = page.getByRole("dialog", { name: "Brackwen" });
    await expect(dialog).toBeVisible();
    await expect(dialog.locator(".modal-title")).toHaveText("Brackwen");
    await expect(dialog.locator(".confirm-dialog-message")).toHaveText(question);
    await expect(dialog.getByRole("button", { name: ok, exact: true })).toBeFocused();
    await expect(dialog.getByRole("button", { name: cancel, exact: true })).toBeVisible();
    // Escape refuses: the mode stays.
    await page.keyboard.press("Escape");
    await expect(dialog).toHaveCount(0);
    await expect(button).toHaveAttribute("data-mode", "workspaceLimited");

    // Enter on the focused OK confirms.
    await askFullAccess(page);
    await expect(dialog.getByRole("button", { name: ok, exact: true })).toBeFocused();
    await page.keyboard.press("Enter");
    await expect(dialog).toHaveCount(0);
    await expect(button).toHaveAttribute("data-mode", "externalFullAccess");
    expect(scriptDialogs).toEqual([]);
  });
}

import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { I18nProvider } from "./i18n/I18nProvider";
import { LOCALE_STORAGE_KEY } from "./i18n/model/translate";
import { confirmAction } from "./confirm";
import { ConfirmDialogHost } from "./ConfirmDialogHost";
import { ModalDialog } from "./ModalDialog";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

function mount(locale: "en-US" | "zh-CN") {
  localStorage.setItem(LOCALE_STORAGE_KEY, locale);
  return render(
    <I18nProvider>
      <button type="button">before</button>
      <ConfirmDialogHost />
    </I18nProvider>,
  );
}

/** Asks inside act, so the dialog is drawn when it returns. */
function ask(message: string): Promise<boolean> {
  let answer!: Promise<boolean>;
  act(() => {
    answer = confirmAction(message);
  });
  return answer;
}

describe("confirmation dialog", () => {
  it("refuses when no dialog host could show the question", async () => {
    await expect(confirmAction("Delete a.txt?")).resolves.toBe(false);
  });

  it.each([
    { locale: "zh-CN" as const, ok: "确定", cancel: "取消" },
    { locale: "en-US" as const, ok: "OK", cancel: "Cancel" },
  ])("is titled with the program's name and has $locale buttons, OK focused", async ({ locale, ok, cancel }) => {
    mount(locale);
    const answer = ask("Undo 2 file changes made after this message?\n/w/a.txt");
    const dialog = screen.getByRole("dialog", { name: "Brackwen" });
    expect(dialog.querySelector(".modal-title")?.textContent).toBe("Brackwen");
    expect(dialog.querySelector(".confirm-dialog-message")?.textContent).toBe("Undo 2 file changes made after this message?\n/w/a.txt");
    expect(screen.getByRole("button", { name: ok })).toHaveProperty("className", "primary confirm-dialog-ok");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: ok }));
    screen.getByRole("button", { name: cancel });
    await userEvent.setup().keyboard("{Enter}");
    await expect(answer).resolves.toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    { how: "Escape", answerIt: async () => userEvent.setup().keyboard("{Escape}") },
    { how: "Tab to Cancel, then Space", answerIt: async () => userEvent.setup().keyboard("{Tab}{ }") },
    { how: "the close button", answerIt: async () => userEvent.setup().click(screen.getByRole("button", { name: "×" })) },
  ])("answers no on $how, and gives the focus back", async ({ answerIt }) => {
    mount("en-US");
    const before = screen.getByRole("button", { name: "before" });
    before.focus();
    const answer = ask("Delete a.txt?");
    await answerIt();
    await expect(answer).resolves.toBe(false);
    expect(document.activeElement).toBe(before);
  });

  it("keeps the keyboard while open: focus taken from behind it, or from a dialog under it, goes back to OK", async () => {
    localStorage.setItem(LOCALE_STORAGE_KEY, "en-US");
    render(
      <I18nProvider>
        <button type="button">behind</button>
        <ModalDialog title="Settings" onClose={() => undefined}>
          <input aria-label="name" />
        </ModalDialog>
        <ConfirmDialogHost />
      </I18nProvider>,
    );
    const field = screen.getByRole("textbox", { name: "name" });
    field.focus();
    const answer = ask("Delete a.txt?");
    const ok = screen.getByRole("button", { name: "OK" });
    expect(document.activeElement).toBe(ok);
    for (const taker of [screen.getByRole("button", { name: "behind" }), field]) {
      taker.focus();
      expect(document.activeElement).toBe(ok);
    }
    await userEvent.setup().keyboard("{Enter}");
    await expect(answer).resolves.toBe(true);
    // Back in the dialog under it, which keeps the keyboard in turn; what it had is where the focus goes.
    expect(document.activeElement).toBe(field);
    screen.getByRole("button", { name: "behind" }).focus();
    expect(document.activeElement).toBe(field);
  });

  it("shows questions one at a time in the order asked, and refuses waiting ones when the host goes", async () => {
    const view = mount("en-US");
    const user = userEvent.setup();
    const first = ask("first?");
    const second = ask("second?");
    const third = ask("third?");
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(screen.getByRole("dialog").textContent).toContain("first?");
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await expect(first).resolves.toBe(false);
    expect(screen.getByRole("dialog").textContent).toContain("second?");
    await user.click(screen.getByRole("button", { name: "OK" }));
    await expect(second).resolves.toBe(true);
    view.unmount();
    await expect(third).resolves.toBe(false);
  });
});

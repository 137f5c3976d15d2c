import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../../shared/i18n/I18nProvider";
import { LOCALE_STORAGE_KEY, translate } from "../../../shared/i18n/model/translate";
import { ConfirmDialogHost } from "../../../shared/ConfirmDialogHost";
import { displaySessionTitle } from "../model/sessions/actions";
import { createAgentSession } from "../model/sessions/model";
import { AgentSessionHeader } from "./AgentSessionHeader";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("the pane's header", () => {
  it.each(["en-US", "zh-CN"] as const)("of a new empty session shows no two buttons alike (%s)", (locale) => {
    const t = (key: string, params?: Record<string, string | number>) => translate(locale, key, params);
    const session = createAgentSession(1000);
    const onNew = vi.fn();
    const { container } = render(
      <AgentSessionHeader
        sessions={[session]}
        activeSession={session}
        disabled={false}
        displayTitle={(item) => displaySessionTitle(item, t)}
        onNew={onNew}
        onSearch={vi.fn()}
        onSelect={vi.fn()}
        onRename={vi.fn()}
        onDelete={vi.fn()}
        onContextMenu={vi.fn()}
        copyText={vi.fn()}
        t={t}
      />,
    );
    const texts = [...container.querySelectorAll("button")].map((button) => button.textContent?.trim() ?? "").filter(Boolean);
    expect(texts).toEqual([t("ai.session.new")]);
    // The icon buttons keep their names.
    screen.getByRole("button", { name: t("ai.newSession") }).click();
    expect(onNew).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: t("ai.searchSession") })).toBeTruthy();
  });

  it.each([
    { locale: "en-US" as const, ok: "OK", cancel: "Cancel" },
    { locale: "zh-CN" as const, ok: "确定", cancel: "取消" },
  ])("asks before deleting a session in the program's own dialog ($locale)", async ({ locale, ok, cancel }) => {
    localStorage.setItem(LOCALE_STORAGE_KEY, locale);
    const t = (key: string, params?: Record<string, string | number>) => translate(locale, key, params);
    const session = { ...createAgentSession(1000), title: "Alpha" };
    const onDelete = vi.fn();
    render(
      <I18nProvider>
        <AgentSessionHeader
          sessions={[session]}
          activeSession={session}
          disabled={false}
          displayTitle={(item) => displaySessionTitle(item, t)}
          onNew={vi.fn()}
          onSearch={vi.fn()}
          onSelect={vi.fn()}
          onRename={vi.fn()}
          onDelete={onDelete}
          onContextMenu={vi.fn()}
          copyText={vi.fn()}
          t={t}
        />
        <ConfirmDialogHost />
      </I18nProvider>,
    );
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: t("ai.session.menu") }));
    const remove = () => screen.getByRole("button", { name: t("ai.session.delete") });
    await user.click(remove());
    const dialog = await screen.findByRole("dialog", { name: "Brackwen" });
    expect(dialog.querySelector(".confirm-dialog-message")?.textContent).toBe(t("ai.confirmDeleteSession", { title: "Alpha" }));
    expect([...dialog.querySelectorAll(".modal-actions button")].map((button) => button.textContent)).toEqual([cancel, ok]);
    await user.click(screen.getByRole("button", { name: cancel }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(onDelete).not.toHaveBeenCalled();

    await user.click(remove());
    await screen.findByRole("dialog", { name: "Brackwen" });
    await act(() => user.keyboard("{Enter}"));
    expect(onDelete).toHaveBeenCalledWith(session.id);
  });
});

import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { translate } from "../../../shared/i18n/model/translate";
import { displaySessionTitle } from "../model/sessions/actions";
import { createAgentSession } from "../model/sessions/model";
import { AgentSessionHeader } from "./AgentSessionHeader";

afterEach(cleanup);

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
});

import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { translate } from "../../../shared/i18n/model/translate";
import type { AgentMessage } from "../../../platform/bridge/records";
import { AgentMessageItem } from "./AgentMessageItem";
import { messageTime } from "./messageTime";

afterEach(cleanup);

// Local times, so that the expectations hold in any time zone.
const at = (y: number, mo: number, d: number, h: number, mi: number, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();

describe("messageTime", () => {
  const now = at(2026, 3, 14, 18, 0);
  it.each([
    ["a message of today", at(2026, 3, 14, 9, 5, 7), "09:05", "2026-03-14 09:05:07"],
    ["a message of yesterday", at(2026, 3, 13, 23, 59, 1), "2026-03-13 23:59", "2026-03-13 23:59:01"],
    ["a message of another year", at(2025, 12, 1, 0, 0), "2025-12-01 00:00", "2025-12-01 00:00:00"],
  ])("shows %s", (_name, createdAt, label, title) => {
    expect(messageTime(createdAt, now)).toEqual({ label, title, iso: new Date(createdAt).toISOString() });
  });

  it.each([["no time", undefined], ["a text", "12"], ["zero", 0], ["not a number", Number.NaN], ["beyond dates", 1e20]])(
    "shows nothing for %s",
    (_name, createdAt) => expect(messageTime(createdAt, now)).toBeNull(),
  );
});

describe("the time of a message in the list", () => {
  const t = (key: string, params?: Record<string, unknown>) => translate("en-US", key, params);
  const sent = Date.now() - 60_000;
  it.each([
    ["a user message shows", "user", sent, messageTime(sent)!.label],
    ["an assistant answer shows no", "assistant", sent, null],
    ["a user message without a stored time shows no", "user", Number.NaN, null],
  ] as const)("%s time", (_name, role, createdAt, label) => {
    const message: AgentMessage = { id: "m1", role, content: "Hello", createdAt, status: "done" };
    const { container } = render(<AgentMessageItem message={message} t={t} streamingNowMs={0} workspacePath={null} />);
    const time = container.querySelector("time.agent-message-time");
    expect(time?.textContent ?? null).toBe(label);
    if (label) expect(time!.getAttribute("dateTime")).toBe(new Date(createdAt).toISOString());
  });
});

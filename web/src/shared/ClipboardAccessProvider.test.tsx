import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useEffect } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { I18nProvider } from "./i18n/I18nProvider";
import { CLIPBOARD_READ_ALLOWED_KEY, ClipboardAccessProvider, useClipboardAccess } from "./ClipboardAccessProvider";

const probe: { request: () => Promise<boolean> } = { request: () => Promise.reject(new Error("not mounted")) };
const request = () => probe.request();
function Probe() {
  const { requestClipboardReadAccess } = useClipboardAccess();
  useEffect(() => {
    probe.request = requestClipboardReadAccess;
  }, [requestClipboardReadAccess]);
  return null;
}

function mount() {
  render(
    <I18nProvider>
      <ClipboardAccessProvider>
        <Probe />
      </ClipboardAccessProvider>
    </I18nProvider>,
  );
}

afterEach(() => {
  cleanup();
  sessionStorage.clear();
  localStorage.clear();
});

describe("ClipboardAccessProvider", () => {
  it("resolves the earlier of two requests with false, then follows the answer; after Allow it asks no more", async () => {
    localStorage.setItem("brackwen.locale", "en-US");
    mount();
    const user = userEvent.setup();
    let first!: Promise<boolean>;
    let second!: Promise<boolean>;
    act(() => {
      first = request();
    });
    act(() => {
      second = request();
    });
    await expect(first).resolves.toBe(false);
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Allow" }));
    await user.click(screen.getByRole("button", { name: "Allow" }));
    await expect(second).resolves.toBe(true);
    expect(sessionStorage.getItem(CLIPBOARD_READ_ALLOWED_KEY)).toBe("true");
    expect(localStorage.getItem(CLIPBOARD_READ_ALLOWED_KEY)).toBeNull();
    let third!: Promise<boolean>;
    act(() => {
      third = request();
    });
    await expect(third).resolves.toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["Cancel", async (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole("button", { name: "取消" }))],
    ["Escape", async (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Escape}")],
    ["the close button", async (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole("button", { name: "×" }))],
  ])("%s resolves false and stores nothing", async (_name, answer) => {
    mount();
    const user = userEvent.setup();
    let pending!: Promise<boolean>;
    act(() => {
      pending = request();
    });
    expect(screen.getByRole("dialog", { name: "允许访问剪贴板？" })).toBeTruthy();
    await answer(user);
    await expect(pending).resolves.toBe(false);
    expect(sessionStorage.getItem(CLIPBOARD_READ_ALLOWED_KEY)).toBeNull();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

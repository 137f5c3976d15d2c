import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CompletionToastPayload } from "../../../platform/bridge/events";
import { I18nProvider } from "../../../shared/i18n/I18nProvider";
import { LOCALE_STORAGE_KEY } from "../../../shared/i18n/model/translate";
import { CompletionToastWindow } from "./CompletionToastWindow";

const bridge = vi.hoisted(() => ({
  close: vi.fn(async () => true),
  focus: vi.fn(async (_sessionId: string) => true),
  listener: null as ((payload: CompletionToastPayload) => void) | null,
}));

vi.mock("../../../platform/bridge/shell", () => ({
  closeCompletionToastWindow: bridge.close,
  focusMainWindow: bridge.focus,
}));
vi.mock("../../../platform/bridge/events", () => ({
  listenCompletionToastWindowEvents: (handler: (payload: CompletionToastPayload) => void) => {
    bridge.listener = handler;
    return () => {
      bridge.listener = null;
    };
  },
}));

function open(search: string) {
  window.history.replaceState(null, "", `/index.html${search}`);
  return render(
    <I18nProvider>
      <CompletionToastWindow />
    </I18nProvider>,
  );
}

describe("CompletionToastWindow", () => {
  beforeEach(() => {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, "en-US");
    vi.useFakeTimers();
    vi.setSystemTime(1000);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    bridge.close.mockClear();
    bridge.focus.mockClear();
    window.localStorage.clear();
  });

  it("shows the fallback texts and closes 5,180 ms after its payload", () => {
    const view = open("?brackwenWindow=completion-toast");
    expect(document.documentElement.classList.contains("completion-toast-page")).toBe(true);
    expect(view.container.textContent).toContain("Brackwen");
    expect(view.container.textContent).toContain("Task completed");
    expect(view.container.textContent).toContain("New session: the response has finished");
    act(() => vi.advanceTimersByTime(5000));
    expect(view.container.querySelector(".completion-toast-card.exiting")).not.toBeNull();
    act(() => vi.advanceTimersByTime(179));
    expect(bridge.close).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(bridge.close).toHaveBeenCalledTimes(1);
    view.unmount();
    expect(document.documentElement.classList.contains("completion-toast-page")).toBe(false);
  });

  it("restarts its timer and its card for a new payload", () => {
    const view = open("?title=a%20b%26c&status=%C3%A9&body=Body&sessionId=%20s-1%20");
    expect(view.container.textContent).toContain("a b&c");
    const first = view.container.querySelector(".completion-toast-card");
    act(() => vi.advanceTimersByTime(4000));
    act(() => {
      vi.setSystemTime(9000);
      bridge.listener?.({ title: " Next ", status: "", body: "", sessionId: "s-2" });
    });
    expect(view.container.textContent).toContain("Next");
    expect(view.container.querySelector(".completion-toast-card")).not.toBe(first);
    act(() => vi.advanceTimersByTime(5179));
    expect(bridge.close).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(bridge.close).toHaveBeenCalledTimes(1);
  });

  it("a click focuses the main window on the trimmed session and closes once", () => {
    const view = open("?sessionId=%20s-1%20");
    const card = view.container.querySelector(".completion-toast-card") as HTMLElement;
    fireEvent.click(card);
    fireEvent.click(card);
    expect(bridge.focus).toHaveBeenCalledTimes(2);
    expect(bridge.focus).toHaveBeenCalledWith("s-1");
    act(() => vi.advanceTimersByTime(180));
    expect(bridge.close).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(10000));
    expect(bridge.close).toHaveBeenCalledTimes(1);
  });

  it("the close button only closes", () => {
    const view = open("");
    fireEvent.click(view.getByRole("button", { name: "Close" }));
    expect(bridge.focus).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(180));
    expect(bridge.close).toHaveBeenCalledTimes(1);
  });
});

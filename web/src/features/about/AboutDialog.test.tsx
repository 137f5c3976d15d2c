import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../shared/i18n/I18nProvider";
import { translate } from "../../shared/i18n/model/translate";
import { AboutDialog } from "./AboutDialog";

const en = (key: string, params?: Record<string, unknown>) => translate("en-US", key, params);

beforeEach(() => localStorage.setItem("brackwen.locale", "en-US"));
afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.unstubAllGlobals();
});

function wrapper({ children }: { children: ReactNode }) {
  return <I18nProvider>{children}</I18nProvider>;
}

describe("AboutDialog", () => {
  const mountAbout = (userAgent: string) => {
    const onClose = vi.fn();
    render(<AboutDialog onClose={onClose} version="0.6.2" buildDate={new Date(2026, 6, 8, 12).toISOString()} userAgent={userAgent} />, {
      wrapper,
    });
    return onClose;
  };

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "about.techStackValue"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "about.techStackValue.windows"],
  ])("shows the text for %s, the version and the build date", (agent, key) => {
    mountAbout(agent);
    expect(screen.getByText((_content, element) => element?.className === "about-tech-stack" && element.textContent === en(key))).toBeTruthy();
    expect(screen.getByTestId("about-version").textContent).toBe("0.6.2");
    expect(screen.getByTestId("about-build-date").textContent).toBe("2026-07-08");
  });

  it.each<[string, (dialog: HTMLElement) => void]>([
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["the backdrop", (dialog) => fireEvent.pointerDown(dialog.parentElement!)],
    ["the header close", () => fireEvent.click(screen.getByRole("button", { name: "×" }))],
    ["the confirm button", () => fireEvent.click(screen.getByRole("button", { name: en("dialog.confirm") }))],
  ])("closes on %s", (_name, act) => {
    const onClose = mountAbout("X11");
    act(screen.getByRole("dialog"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["about.copyVersion", "0.6.2"],
    ["about.copyTechStack", en("about.techStackValue")],
  ])("%s copies inside the click", (item, text) => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    mountAbout("X11");
    fireEvent.contextMenu(screen.getByTestId("about-version"));
    fireEvent.click(screen.getByRole("menuitem", { name: en(item) }));
    expect(writeText).toHaveBeenCalledWith(text);
  });
});

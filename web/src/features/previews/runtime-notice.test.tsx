import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../shared/i18n/I18nProvider";
import { LOCALE_STORAGE_KEY } from "../../shared/i18n/model/translate";
import { PdfJsRuntimeNotice } from "./runtime-notice";

const open = vi.hoisted(() => vi.fn<() => Promise<void>>());
vi.mock("../../platform/bridge/shell", () => ({ openWebView2DownloadPage: open }));

beforeEach(() => localStorage.setItem(LOCALE_STORAGE_KEY, "en-US"));
afterEach(() => {
  cleanup();
  localStorage.clear();
  open.mockReset();
});

describe("PdfJsRuntimeNotice", () => {
  it.each([
    { name: "opens the user guide", outcome: () => Promise.resolve(), failed: false },
    { name: "says so when the guide cannot be opened", outcome: () => Promise.reject(new Error("no opener")), failed: true },
  ])("$name", async ({ outcome, failed }) => {
    open.mockImplementation(outcome);
    render(
      <I18nProvider>
        <PdfJsRuntimeNotice />
      </I18nProvider>,
    );
    expect(screen.getByRole("alert").textContent).toContain("This web view is too old for PDF previews");
    fireEvent.click(screen.getByRole("button", { name: "Open the user guide" }));
    expect(open).toHaveBeenCalledTimes(1);
    if (failed) expect(await screen.findByText("The user guide could not be opened.")).toBeTruthy();
    else {
      await open.mock.results[0].value;
      expect(screen.queryByText("The user guide could not be opened.")).toBeNull();
    }
  });
});

import { act, cleanup, fireEvent, render, renderHook, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../shared/i18n/I18nProvider";
import { translate } from "../../shared/i18n/model/translate";
import type { UpdateChecker, UpdateState } from "./model/checker";
import { UpdateDialog, type UpdateDialogProps } from "./UpdateDialog";
import { useUpdateCheck } from "./useUpdateCheck";

const en = (key: string, params?: Record<string, unknown>) => translate("en-US", key, params);

beforeEach(() => localStorage.setItem("brackwen.locale", "en-US"));
afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function wrapper({ children }: { children: ReactNode }) {
  return <I18nProvider>{children}</I18nProvider>;
}

function mountDialog(state: UpdateState, extra: Partial<UpdateDialogProps> = {}) {
  const props: UpdateDialogProps = {
    state,
    installing: false,
    onClose: vi.fn(),
    onUpdateNow: vi.fn(),
    onCancel: vi.fn(),
    onOpenDownloadPage: vi.fn(),
    onRestartNow: vi.fn(),
    ...extra,
  };
  render(<UpdateDialog {...props} />, { wrapper });
  return props;
}

const available: UpdateState = { type: "available", version: "0.6.3", currentVersion: "0.6.2", notes: "Faster search" };
const portable: UpdateState = { ...available, type: "portableAvailable", downloadUrl: "https://brackwen.invalid" };
const downloading: UpdateState = {
  type: "downloading",
  version: "0.6.3",
  notes: "",
  downloaded: 1536,
  total: 3072,
  bytesPerSecond: 2048,
};
const ready: UpdateState = { type: "ready", version: "0.6.3", notes: "Faster search" };
const failed: UpdateState = { type: "error", message: "Updates are not configured for this build" };

const buttons = () => within(screen.getByRole("dialog")).getAllByRole("button").map((button) => button.textContent);

describe("UpdateDialog per state", () => {
  it.each<[string, UpdateState, string, string[], boolean]>([
    ["available", available, "update.title", ["update.later", "update.installNow"], true],
    ["portable", portable, "update.portableTitle", ["update.later", "update.openDownloadPage"], false],
    ["downloading", downloading, "update.downloading", ["update.cancelDownload"], true],
    ["ready", ready, "update.ready", ["update.restartLater", "update.restartNow"], false],
    ["up to date", { type: "upToDate" }, "update.upToDate", ["dialog.confirm"], false],
    ["unavailable", { type: "unavailable" }, "update.unavailable", ["dialog.confirm"], false],
    ["error", failed, "update.failed", ["dialog.confirm"], true],
  ])("%s: title, action buttons and the website hint", (_name, state, title, actions, hint) => {
    mountDialog(state);
    expect(screen.getByRole("dialog", { name: en(title) })).toBeTruthy();
    const labels = buttons();
    // The header close comes first; the hint's button sits before the actions.
    expect(labels.slice(labels.length - actions.length)).toEqual(actions.map((key) => en(key)));
    expect(labels.includes(en("update.openWebsite"))).toBe(hint);
    expect(screen.queryByText(en("update.websiteDownloadHint")) !== null).toBe(hint);
  });

  it.each<[string, UpdateState]>([
    ["idle", { type: "idle" }],
    ["checking", { type: "checking" }],
  ])("shows nothing while %s", (_name, state) => {
    mountDialog(state);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows both versions and the notes of an offer", () => {
    mountDialog(available);
    expect(screen.getByTestId("update-current-version").textContent).toBe("0.6.2");
    expect(screen.getByTestId("update-latest-version").textContent).toBe("0.6.3");
    expect(screen.getByText("Faster search")).toBeTruthy();
  });

  it("shows the bar and the figures while downloading, and the no-notes line", () => {
    mountDialog(downloading);
    expect((screen.getByRole("progressbar") as HTMLProgressElement).value).toBe(50);
    expect(screen.getByTestId("update-progress-text").textContent).toBe(
      en("update.progress", { percent: 50, downloaded: "1.5 KB", total: "3.0 KB", speed: "2.0 kB/s" }),
    );
    expect(screen.getByText(en("update.noFeatureSummary"))).toBeTruthy();
  });

  it("names the size unknown when the download has no length", () => {
    mountDialog({ ...downloading, total: null });
    expect((screen.getByRole("progressbar") as HTMLProgressElement).value).toBe(0);
    expect(screen.getByTestId("update-progress-text").textContent).toContain(en("update.unknownSize"));
  });

  it.each<[string, UpdateState, keyof UpdateDialogProps]>([
    ["cancels a download", downloading, "onCancel"],
    ["closes an offer", available, "onClose"],
    ["closes a result", { type: "upToDate" }, "onClose"],
  ])("the header close %s, and so does Escape", (_name, state, handler) => {
    const props = mountDialog(state);
    fireEvent.click(screen.getByRole("button", { name: "×" }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(props[handler]).toHaveBeenCalledTimes(2);
  });

  it("disables both buttons and names the install while installing", () => {
    mountDialog(ready, { installing: true });
    const restart = screen.getByRole("button", { name: en("update.installing") }) as HTMLButtonElement;
    const later = screen.getByRole("button", { name: en("update.restartLater") }) as HTMLButtonElement;
    expect([restart.disabled, later.disabled]).toEqual([true, true]);
  });

  it("shows a known backend error in the page's language", () => {
    localStorage.setItem("brackwen.locale", "zh-CN");
    mountDialog({ type: "error", message: "Update signature is invalid: key ids differ" });
    expect(screen.getByRole("dialog", { name: translate("zh-CN", "update.failed") })).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("更新签名无效：key ids differ");
  });

  it.each<[string, UpdateState, string]>([
    ["available", available, "Current version: 0.6.2\nLatest version: 0.6.3\nRelease notes: Faster search"],
    [
      "portable",
      portable,
      "Current version: 0.6.2\nLatest version: 0.6.3\nRelease notes: Faster search\nDownload page: https://brackwen.invalid",
    ],
    ["error", failed, "Updates are not configured for this build"],
  ])("copies the details of %s from the context menu", (_name, state, text) => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    mountDialog(state);
    fireEvent.contextMenu(screen.getAllByRole("button").at(-1)!);
    fireEvent.click(screen.getByRole("menuitem", { name: en("update.copyDetails") }));
    expect(writeText).toHaveBeenCalledWith(text);
  });

  it("closes from the context menu by cancelling a download", () => {
    const props = mountDialog(downloading);
    fireEvent.contextMenu(screen.getByRole("progressbar"));
    fireEvent.click(screen.getByRole("menuitem", { name: en("window.close") }));
    expect(props.onCancel).toHaveBeenCalledTimes(1);
    expect(props.onClose).not.toHaveBeenCalled();
  });
});

function fakeChecker(overrides: Partial<UpdateChecker> = {}): UpdateChecker {
  return {
    canCheckForUpdates: () => true,
    checkForUpdates: vi.fn(async () => available),
    downloadPendingUpdate: vi.fn(async () => ready),
    cancelPendingUpdate: vi.fn(async () => undefined),
    installPendingUpdate: vi.fn(async () => undefined),
    openPortableUpdateDownloadPage: vi.fn(async () => undefined),
    clearPendingUpdate: vi.fn(async () => undefined),
    ...overrides,
  };
}

describe("useUpdateCheck", () => {
  const mountHook = (checker: UpdateChecker) => {
    const setStatus = vi.fn();
    const hook = renderHook(() => useUpdateCheck(checker, setStatus), { wrapper });
    return { hook, setStatus };
  };

  it("checks silently 2,000 ms after start and opens the dialog with the result", async () => {
    vi.useFakeTimers();
    const checker = fakeChecker();
    const { hook } = mountHook(checker);
    await act(async () => vi.advanceTimersByTimeAsync(1_999));
    expect(checker.checkForUpdates).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(checker.checkForUpdates).toHaveBeenCalledWith({ silent: true });
    expect(hook.result.current.state).toEqual(available);
  });

  it("drops the silent check when dismissed first, and releases the pending update on unmount", async () => {
    vi.useFakeTimers();
    const checker = fakeChecker();
    const { hook } = mountHook(checker);
    act(() => hook.result.current.close());
    await act(async () => vi.advanceTimersByTimeAsync(5_000));
    expect(checker.checkForUpdates).not.toHaveBeenCalled();
    hook.unmount();
    expect(checker.clearPendingUpdate).toHaveBeenCalled();
  });

  it("a Help check before the silent one replaces it", async () => {
    vi.useFakeTimers();
    const checker = fakeChecker({ checkForUpdates: vi.fn(async () => ({ type: "idle" }) as UpdateState) });
    const { hook } = mountHook(checker);
    await act(async () => hook.result.current.checkForUpdates());
    await act(async () => vi.advanceTimersByTimeAsync(5_000));
    expect(checker.checkForUpdates).toHaveBeenCalledTimes(1);
    expect(hook.result.current.state.type).toBe("upToDate");
  });

  it("does not check after unmount", async () => {
    vi.useFakeTimers();
    const checker = fakeChecker();
    mountHook(checker).hook.unmount();
    await act(async () => vi.advanceTimersByTimeAsync(5_000));
    expect(checker.checkForUpdates).not.toHaveBeenCalled();
  });

  it.each<[string, UpdateState, UpdateState["type"], string, Record<string, unknown> | undefined]>([
    ["an offer", available, "available", "status.updateAvailable", { version: "0.6.3" }],
    ["a portable offer", portable, "portableAvailable", "status.updatePortableAvailable", { version: "0.6.3" }],
    ["a failure", failed, "error", "status.updateCheckFailed", undefined],
    ["no update", { type: "idle" }, "upToDate", "status.updateNoUpdates", undefined],
  ])("the Help check with %s", async (_name, result, state, status, params) => {
    const checker = fakeChecker({ checkForUpdates: vi.fn(async () => result) });
    const { hook, setStatus } = mountHook(checker);
    await act(async () => hook.result.current.checkForUpdates());
    expect(checker.checkForUpdates).toHaveBeenCalledWith({ silent: false });
    expect(hook.result.current.state.type).toBe(state);
    expect(setStatus).toHaveBeenNthCalledWith(1, { type: "translation", key: "status.updateChecking" });
    expect(setStatus).toHaveBeenLastCalledWith(params ? { type: "translation", key: status, params } : { type: "translation", key: status });
  });

  it("the Help check outside the desktop program says updates are unavailable", () => {
    const checker = fakeChecker({ canCheckForUpdates: () => false });
    const { hook, setStatus } = mountHook(checker);
    act(() => hook.result.current.checkForUpdates());
    expect(hook.result.current.state.type).toBe("unavailable");
    expect(setStatus).toHaveBeenCalledWith({ type: "translation", key: "status.updateUnavailable" });
    expect(checker.checkForUpdates).not.toHaveBeenCalled();
  });

  it("disables the Help entry while checking, downloading and installing", async () => {
    let finishCheck!: (state: UpdateState) => void;
    let report!: (state: UpdateState) => void;
    let finishInstall!: (error: Error) => void;
    const checker = fakeChecker({
      checkForUpdates: vi.fn(() => new Promise<UpdateState>((resolve) => (finishCheck = resolve))),
      downloadPendingUpdate: vi.fn((reporter: (state: UpdateState) => void) => {
        report = reporter;
        return new Promise<UpdateState>(() => undefined);
      }),
      installPendingUpdate: vi.fn(() => new Promise<void>((_resolve, reject) => (finishInstall = reject))),
    });
    const { hook } = mountHook(checker);
    const disabled = () => hook.result.current.menuDisabled;
    expect(disabled()).toBe(false);
    act(() => hook.result.current.checkForUpdates());
    expect(disabled()).toBe(true);
    await act(async () => finishCheck(available));
    expect(disabled()).toBe(false);
    act(() => hook.result.current.updateNow());
    act(() => report(downloading));
    expect(disabled()).toBe(true);
    act(() => report(ready));
    expect(disabled()).toBe(false);
    act(() => hook.result.current.restartNow());
    expect([disabled(), hook.result.current.installing]).toEqual([true, true]);
    await act(async () => finishInstall(new Error("Unable to install update: disk full")));
    expect(hook.result.current.installing).toBe(false);
    expect(hook.result.current.state).toEqual({ type: "error", message: "Unable to install update: disk full" });
    expect(disabled()).toBe(false);
  });

  it("cancel releases the update, goes idle and says so", async () => {
    const checker = fakeChecker();
    const { hook, setStatus } = mountHook(checker);
    await act(async () => hook.result.current.checkForUpdates());
    act(() => hook.result.current.cancel());
    expect(checker.cancelPendingUpdate).toHaveBeenCalledTimes(1);
    expect(hook.result.current.state.type).toBe("idle");
    expect(setStatus).toHaveBeenLastCalledWith({ type: "translation", key: "status.updateCancelled" });
  });

  it("a download page that fails to open becomes the error state", async () => {
    const checker = fakeChecker({ openPortableUpdateDownloadPage: vi.fn(async () => Promise.reject(new Error("no handler"))) });
    const { hook } = mountHook(checker);
    await act(async () => hook.result.current.openDownloadPage());
    expect(hook.result.current.state).toEqual({ type: "error", message: "no handler" });
  });
});

import { act, cleanup, render, renderHook, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../shared/i18n/I18nProvider";
import { PathNameDialog, usePathNameDialog } from "../shared/usePathNameDialog";
import { useWorkspaceSwitchFeedback } from "./useWorkspaceSwitchFeedback";

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.useRealTimers();
});

function PathNameHarness({ onReady }: { onReady: (request: ReturnType<typeof usePathNameDialog>["requestPathName"]) => void }) {
  const { pathNameRequest, requestPathName, settlePathName } = usePathNameDialog();
  onReady(requestPathName);
  return pathNameRequest ? <PathNameDialog key={pathNameRequest.id} request={pathNameRequest} onSettle={settlePathName} /> : null;
}

describe("path-name dialog", () => {
  function mount() {
    localStorage.setItem("brackwen.locale", "en-US");
    let request!: ReturnType<typeof usePathNameDialog>["requestPathName"];
    render(
      <I18nProvider>
        <PathNameHarness onReady={(next) => (request = next)} />
      </I18nProvider>,
    );
    return () => request;
  }

  it("resolves the pending request with null when a new one comes, and submits the trimmed name", async () => {
    const request = mount();
    const user = userEvent.setup();
    let first!: Promise<string | null>;
    let second!: Promise<string | null>;
    act(() => {
      first = request()("createFile", "a.txt");
    });
    act(() => {
      second = request()("rename", "old.md");
    });
    await expect(first).resolves.toBeNull();
    expect(screen.getByRole("dialog", { name: "Rename" })).toBeTruthy();
    const input = screen.getByRole("textbox", { name: "New name" }) as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 6]);
    await user.clear(input);
    await user.type(input, "   ");
    expect((screen.getByRole("button", { name: "OK" }) as HTMLButtonElement).disabled).toBe(true);
    await user.type(input, "  new.md  {Enter}");
    await expect(second).resolves.toBe("new.md");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["Escape", (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Escape}")],
    ["Cancel", (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole("button", { name: "Cancel" }))],
    ["the backdrop", (user: ReturnType<typeof userEvent.setup>) => user.pointer({ keys: "[MouseLeft]", target: document.querySelector(".modal-backdrop")! })],
  ])("%s resolves null", async (_name, dismiss) => {
    const request = mount();
    const user = userEvent.setup();
    let pending!: Promise<string | null>;
    act(() => {
      pending = request()("createDirectory", "");
    });
    expect(screen.getByRole("textbox", { name: "Folder name" })).toBeTruthy();
    await dismiss(user);
    await expect(pending).resolves.toBeNull();
  });
});

describe("workspace switch feedback", () => {
  it("ends on the frame after both sides report the same path, ignoring other paths", () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
    const { result } = renderHook(() => useWorkspaceSwitchFeedback());
    act(() => result.current.beginWorkspaceSwitch("/work/app"));
    expect(result.current.workspaceSwitching).toBe(true);
    act(() => result.current.markWorkspaceSwitchEditorReady("/work/App"));
    act(() => result.current.markAgentWorkspaceStateSettled("/work/app/"));
    act(() => frames.splice(0).forEach((callback) => callback(0)));
    // "/work/App" is another folder; the editor side is not ready yet.
    expect(result.current.workspaceSwitching).toBe(true);
    act(() => result.current.markWorkspaceSwitchEditorReady("/work//app"));
    expect(result.current.workspaceSwitching).toBe(true);
    act(() => frames.splice(0).forEach((callback) => callback(0)));
    expect(result.current.workspaceSwitching).toBe(false);
  });

  it("starts agent-ready when the agent already settled on the target, and cancels at once", () => {
    const { result } = renderHook(() => useWorkspaceSwitchFeedback());
    act(() => result.current.markAgentWorkspaceStateSettled("/w"));
    act(() => result.current.beginWorkspaceSwitch("/w"));
    act(() => result.current.cancelWorkspaceSwitch("/other"));
    expect(result.current.workspaceSwitching).toBe(true);
    act(() => result.current.cancelWorkspaceSwitch("/w"));
    expect(result.current.workspaceSwitching).toBe(false);
  });
});

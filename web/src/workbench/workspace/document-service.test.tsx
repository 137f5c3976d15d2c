// The external-change check of the document service, with the disk reads
// answered by the test in the order it chooses.
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installMemoryBridge, type MemoryBridge } from "../../platform/bridge/memory-transport";
import type { OpenedTextFile } from "../../platform/bridge/records";
import { I18nProvider } from "../../shared/i18n/I18nProvider";
import { savedTab } from "../documents/model/save";
import { openedText, textTab } from "../documents/model/tab-fixtures";
import { useDocumentService } from "./document-service";
import { useWorkbenchStore } from "./workbench-store";

const confirmAction = vi.hoisted(() => vi.fn(async (_question: string) => false));
vi.mock("../../shared/confirm", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../shared/confirm")>()),
  confirmAction,
}));

let memory: MemoryBridge | null = null;
afterEach(() => {
  memory?.uninstall();
  memory = null;
  confirmAction.mockClear();
  localStorage.clear();
});

function mountDocuments() {
  const wrapper = ({ children }: { children: ReactNode }) => <I18nProvider>{children}</I18nProvider>;
  return renderHook(
    () => {
      const store = useWorkbenchStore();
      return { store, documents: useDocumentService(store, { setStatus: () => {} }) };
    },
    { wrapper },
  );
}

describe("the external-change check", () => {
  it("skips a tab saved while its disk read was under way, and asks about the others", async () => {
    // a.txt's read waits for the test; b.txt was changed by another program.
    let answerA: (file: OpenedTextFile) => void = () => {};
    memory = installMemoryBridge({
      handlers: {
        open_file: (args) =>
          args?.path === "/w/a.txt"
            ? new Promise<OpenedTextFile>((resolve) => (answerA = resolve))
            : openedText("/w/b.txt", "changed elsewhere"),
      },
    });
    const { result, unmount } = mountDocuments();
    act(() => result.current.store.update((previous) => ({ ...previous, tabs: [textTab("/w/a.txt", "one"), textTab("/w/b.txt", "two")] })));

    let check!: Promise<void>;
    act(() => {
      check = result.current.documents.checkExternalFileChanges();
    });
    await act(async () => {});
    expect(memory.calls.filter((call) => call.command === "open_file").map((call) => call.args?.path)).toEqual(["/w/a.txt"]);

    // The user saves "typed" into a.txt while the check reads it, as the save action does.
    const before = result.current.store.current.current.tabs[0];
    const saved = savedTab(before, "typed", { path: "/w/a.txt", size: 5, modified_ms: 2000 });
    act(() => result.current.store.update((previous) => ({ ...previous, tabs: [saved, previous.tabs[1]] })));

    // The read answers with what the save wrote; the tab it started from is stale.
    await act(async () => {
      answerA(openedText("/w/a.txt", "typed", { modified_ms: 2000 }));
      await check;
    });

    expect(confirmAction).toHaveBeenCalledTimes(1);
    expect(confirmAction.mock.calls[0][0]).toContain("b.txt");
    expect(confirmAction.mock.calls[0][0]).not.toContain("a.txt");
    expect(result.current.store.current.current.tabs[0]).toBe(saved);
    unmount();
  });
});

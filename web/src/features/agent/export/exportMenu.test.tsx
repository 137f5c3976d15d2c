// The pane's context menu exports the session exactly as the header button does.
import { cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AgentSession } from "../../../platform/bridge/records";
import { DEFAULT_AI_SETTINGS } from "../../../workbench/ai-settings/model/model";
import { agentPanelContextMenu, type AgentPanelMenuActions } from "../panel/panelContextMenu";
import { ExportSessionButton, sessionExportAction } from "./ExportSessionButton";
import { exportSession } from "./exportSession";

vi.mock("./exportSession", () => ({ exportSession: vi.fn() }));
const exported = vi.mocked(exportSession);

afterEach(() => {
  cleanup();
  exported.mockReset();
});

const t = (key: string) => key;
const settings = { ...DEFAULT_AI_SETTINGS, apiKey: "sk-settings-key" };
const session: AgentSession = {
  id: "s1",
  title: "Fix it",
  createdAt: 1,
  updatedAt: 2,
  messages: [{ id: "u1", role: "user", content: "Fix it", createdAt: 1 }],
};

function menuActions(exportAction: (() => void) | undefined): AgentPanelMenuActions {
  return {
    t,
    messages: session.messages,
    autoScroll: true,
    toggleAutoScroll: vi.fn(),
    controlsDisabled: false,
    newSession: vi.fn(),
    exportSession: exportAction,
    running: false,
    regenerate: vi.fn(),
    openSettings: vi.fn(),
    copyText: vi.fn(),
    requestClipboardReadAccess: vi.fn(async () => true),
    selection: () => null,
  };
}

describe("Export session in the pane's context menu", () => {
  it("saves the same file with the same secrets masked and reports the same status as the header button", async () => {
    exported.mockResolvedValue("/home/me/fix-it.md");
    const statuses: unknown[] = [];
    const inputs = { session, settings, extraSecrets: ["remote-token"], setStatus: (message: unknown) => statuses.push(message), t };

    const { container } = render(<ExportSessionButton {...inputs} />);
    fireEvent.click(container.querySelector(".agent-export-session-button")!);
    await waitFor(() => expect(statuses).toHaveLength(1));

    const entry = agentPanelContextMenu(null, menuActions(sessionExportAction(inputs))).items.find((item) => item.id === "exportSession")!;
    expect(entry.disabled).toBe(false);
    entry.run?.();
    await waitFor(() => expect(statuses).toHaveLength(2));

    expect(exported).toHaveBeenCalledTimes(2);
    expect(exported.mock.calls[1]).toEqual(exported.mock.calls[0]);
    expect(exported.mock.calls[0][0]).toBe(session);
    expect(exported.mock.calls[0][1]).toEqual(expect.arrayContaining(["sk-settings-key", "remote-token"]));
    expect(statuses[1]).toEqual(statuses[0]);
    expect(statuses[0]).toMatchObject({ key: "status.savedFile", params: { name: "fix-it.md" } });
  });

  it("reports a failed export in the status line", async () => {
    exported.mockRejectedValue("Failed to write file: disk full");
    const statuses: unknown[] = [];
    sessionExportAction({ session, settings, setStatus: (message) => statuses.push(message), t })?.();
    await waitFor(() => expect(statuses).toHaveLength(1));
    expect(JSON.stringify(statuses[0])).toContain("disk full");
  });

  it("is off, like the button, while the session has no messages", () => {
    const empty = { ...session, messages: [] };
    const inputs = { session: empty, settings, setStatus: vi.fn(), t };
    expect(sessionExportAction(inputs)).toBeUndefined();
    const entry = agentPanelContextMenu(null, menuActions(sessionExportAction(inputs))).items.find((item) => item.id === "exportSession")!;
    expect(entry.disabled).toBe(true);
    const { container } = render(<ExportSessionButton {...inputs} />);
    expect(container.querySelector<HTMLButtonElement>(".agent-export-session-button")!.disabled).toBe(true);
    expect(exported).not.toHaveBeenCalled();
  });
});

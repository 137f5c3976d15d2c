import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { translate } from "../../../shared/i18n/model/translate";
import type { AgentMessage } from "../../../platform/bridge/records";
import { AgentMessageList } from "../render/AgentMessageList";
import { agentMessageStatusLabel, agentRunSlots, type AgentRunActions } from "./agentRunSlots";
import { preloadAgentMarkdown } from "../render/LazyAgentMarkdown";

const t = (key: string, params?: Record<string, unknown>) => translate("en-US", key, params);

afterEach(cleanup);

const patch = { id: "p1", sessionId: "s", messageId: "a1", path: "a.txt", rangeStart: 0, rangeEnd: 1, expectedText: "a", replacementText: "b", diff: "-a\n+b" };
const modified = { path: "src/b.txt", name: "b.txt", status: "modified", unifiedDiff: "", additions: 1, deletions: 0 };

function actions(): AgentRunActions {
  return { onApprove: vi.fn(), onApplyPatch: vi.fn(), onRejectPatch: vi.fn(), onUndo: vi.fn() };
}

function draw(messages: AgentMessage[], runActive: boolean, run = actions()) {
  const view = render(
    <AgentMessageList
      messages={messages}
      ariaLabel="Agent"
      t={t}
      workspacePath="/w"
      statusLabel={(message) => agentMessageStatusLabel(message, t)}
      slots={(message) => agentRunSlots(message, runActive, t, run)}
    />,
  );
  return { ...view, run };
}

// Messages draw Markdown through the lazily loaded renderer; load it before drawing.
beforeAll(() => preloadAgentMarkdown(), 60_000);

describe("the run's slots in the message list", () => {
  it("puts the undo button on user messages only, held while the run is active", () => {
    const messages: AgentMessage[] = [
      { id: "u1", role: "user", content: "hi", createdAt: 1, status: "sent" },
      { id: "a1", role: "assistant", content: "hello", createdAt: 2, status: "done" },
    ];
    for (const runActive of [false, true]) {
      const { container, run } = draw(messages, runActive);
      const undo = [...container.querySelectorAll<HTMLButtonElement>(".agent-checkpoint-undo")];
      expect(undo.map((button) => button.closest(".agent-message")?.getAttribute("data-message-id"))).toEqual(["u1"]);
      expect(undo[0].disabled).toBe(runActive);
      fireEvent.click(undo[0]);
      expect(run.onUndo).toHaveBeenCalledTimes(runActive ? 0 : 1);
      expect([...container.querySelectorAll(".agent-message-status")].map((node) => node.textContent)).toEqual(["guidance sent", "done"]);
      cleanup();
    }
  });

  it.each<[string, Partial<AgentMessage>, boolean, string]>([
    ["a pending patch applies and rejects", { patchProposal: patch }, false, "Apply"],
    ["an applied patch holds both buttons", { patchProposal: patch, patchStatus: "applied" }, true, "Applied"],
  ])("%s", (_name, extra, disabled, applyText) => {
    const { container, run } = draw([{ id: "a1", role: "assistant", content: "x", createdAt: 1, status: "done", ...extra }], false);
    const apply = container.querySelector<HTMLButtonElement>(".agent-patch-apply")!;
    const reject = container.querySelector<HTMLButtonElement>(".agent-patch-reject")!;
    expect(container.querySelector(".agent-patch pre")?.textContent).toBe(patch.diff);
    expect([apply.disabled, reject.disabled, apply.textContent]).toEqual([disabled, disabled, applyText]);
    fireEvent.click(apply);
    fireEvent.click(reject);
    expect(run.onApplyPatch).toHaveBeenCalledTimes(disabled ? 0 : 1);
    expect(run.onRejectPatch).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });

  it.each<[string, Partial<AgentMessage>, string[], string[]]>([
    ["changed files take the place of created files", { modifiedFiles: [modified], createdFiles: [{ path: "c.txt", name: "c.txt" }] }, ["src/b.txt"], []],
    ["without changed files the created files show", { createdFiles: [{ path: "c.txt", name: "c.txt" }] }, [], ["c.txt"]],
  ])("%s", (_name, extra, changed, created) => {
    const { container } = draw([{ id: "a1", role: "assistant", content: "x", createdAt: 1, status: "done", ...extra }], false);
    expect([...container.querySelectorAll(".agent-modified-files .agent-modified-file-path")].map((node) => node.textContent)).toEqual(changed);
    expect([...container.querySelectorAll(".agent-created-files li")].map((node) => node.textContent)).toEqual(created);
  });
});

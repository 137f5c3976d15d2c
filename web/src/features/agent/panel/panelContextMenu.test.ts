import { afterEach, describe, expect, it, vi } from "vitest";
import type { AgentMessage, AgentSession } from "../../../platform/bridge/records";
import { agentPanelContextMenu, agentSessionContextMenu, selectedTextInside, type AgentPanelMenuActions } from "./panelContextMenu";

const t = (key: string) => key;
const answer: AgentMessage = { id: "a1", role: "assistant", content: "The answer.", createdAt: 1, status: "done" };
const request: AgentMessage = { id: "u1", role: "user", content: "The question", createdAt: 1 };

function actions(extra: Partial<AgentPanelMenuActions> = {}): AgentPanelMenuActions {
  return {
    t,
    messages: [request, answer],
    autoScroll: true,
    toggleAutoScroll: vi.fn(),
    controlsDisabled: false,
    newSession: vi.fn(),
    running: false,
    regenerate: vi.fn(),
    openSettings: vi.fn(),
    copyText: vi.fn(),
    requestClipboardReadAccess: vi.fn(async () => true),
    selection: () => document.getSelection(),
    ...extra,
  };
}

/** The pane's markup in small: a message list, a message box and a bare area. */
function pane(): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = `
    <ul>
      <li class="agent-message user" data-message-id="u1"><p class="u">The question</p></li>
      <li class="agent-message assistant" data-message-id="a1"><p class="a">The answer.</p></li>
      <li class="agent-message assistant" data-message-id="gone"><p class="g">Old</p></li>
    </ul>
    <textarea class="box" aria-label="Message"></textarea>
    <input class="ro" readonly value="fixed">
    <div class="bare"></div>`;
  document.body.replaceChildren(root);
  return root;
}

const summary = (menu: ReturnType<typeof agentPanelContextMenu>) =>
  menu.items.map((item) => `${item.label}${item.disabled ? " (off)" : ""}`);

afterEach(() => {
  document.getSelection()?.removeAllRanges();
  document.body.replaceChildren();
});

describe("the pane's context menu", () => {
  it.each([
    ["the bare pane", ".bare", {}, "ai.pane", ["ai.newSession", "ai.exportSession (off)", "ai.regenerate", "ai.autoScroll.cancel", "ai.settings"]],
    [
      "the bare pane while the session runs, auto-scroll paused",
      ".bare",
      { running: true, autoScroll: false },
      "ai.pane",
      ["ai.newSession", "ai.exportSession (off)", "ai.regenerate (off)", "ai.autoScroll.resume", "ai.settings"],
    ],
    [
      "the bare pane while the sessions load",
      ".bare",
      { controlsDisabled: true },
      "ai.pane",
      ["ai.newSession (off)", "ai.exportSession (off)", "ai.regenerate (off)", "ai.autoScroll.cancel", "ai.settings"],
    ],
    [
      "the bare pane of an empty session",
      ".bare",
      { messages: [] },
      "ai.pane",
      ["ai.newSession", "ai.exportSession (off)", "ai.regenerate (off)", "ai.autoScroll.cancel", "ai.settings"],
    ],
    ["an answer", ".a", {}, "ai.role.assistant", ["ai.copy", "ai.autoScroll.cancel"]],
    ["a request", ".u", { autoScroll: false }, "ai.role.user", ["ai.copy", "ai.autoScroll.resume"]],
    ["a message the session no longer has", ".g", {}, "ai.pane", ["ai.newSession", "ai.exportSession (off)", "ai.regenerate", "ai.autoScroll.cancel", "ai.settings"]],
    ["the empty message box", ".box", {}, "Message", ["menu.edit.cut (off)", "menu.edit.copy (off)", "menu.edit.paste", "menu.edit.selectAll (off)"]],
    ["a read-only field", ".ro", {}, "ai.pane", ["menu.edit.cut (off)", "menu.edit.copy (off)", "menu.edit.paste (off)", "menu.edit.selectAll"]],
  ])("on %s", (_label, selector, extra, title, items) => {
    const menu = agentPanelContextMenu(pane().querySelector(selector), actions(extra));
    expect(menu.title).toBe(title);
    expect(summary(menu)).toEqual(items);
  });

  it("a message box with selected text offers cut and copy", () => {
    const box = pane().querySelector("textarea")!;
    box.value = "draft text";
    box.setSelectionRange(0, 5);
    expect(summary(agentPanelContextMenu(box, actions()))).toEqual(["menu.edit.cut", "menu.edit.copy", "menu.edit.paste", "menu.edit.selectAll"]);
  });

  it("paste waits for clipboard access and does nothing when it is refused", async () => {
    const box = pane().querySelector("textarea")!;
    const exec = vi.fn(() => true);
    Object.defineProperty(document, "execCommand", { value: exec, configurable: true });
    for (const allowed of [false, true]) {
      const access = vi.fn(async () => allowed);
      agentPanelContextMenu(box, actions({ requestClipboardReadAccess: access })).items.find((item) => item.id === "paste")!.run();
      await Promise.resolve();
      await Promise.resolve();
      expect(access).toHaveBeenCalledTimes(1);
    }
    expect(exec.mock.calls).toEqual([["paste"]]);
    Reflect.deleteProperty(document, "execCommand");
  });

  it.each([
    ["nothing selected", null, "The answer."],
    ["a part of the answer", [".a", 4, ".a", 10], "answer"],
    ["a selection reaching into another message", [".u", 4, ".a", 3], "The answer."],
  ])("copy on an answer with %s", (_label, range, copied) => {
    const root = pane();
    if (range) {
      const [from, start, to, end] = range as [string, number, string, number];
      const selection = document.getSelection()!;
      selection.removeAllRanges();
      const r = document.createRange();
      r.setStart(root.querySelector(from)!.firstChild!, start);
      r.setEnd(root.querySelector(to)!.firstChild!, end);
      selection.addRange(r);
    }
    const copy = vi.fn();
    const menu = agentPanelContextMenu(root.querySelector(".a"), actions({ copyText: copy }));
    menu.items[0].run();
    expect(copy).toHaveBeenCalledWith(copied);
  });

  it("selectedTextInside ignores an empty selection", () => {
    expect(selectedTextInside(pane(), document.getSelection())).toBe("");
    expect(selectedTextInside(pane(), null)).toBe("");
  });

  it("entries run the pane's actions", () => {
    const given = actions();
    const menu = agentPanelContextMenu(pane().querySelector(".bare"), given);
    for (const item of menu.items) item.run();
    expect(given.newSession).toHaveBeenCalledTimes(1);
    expect(given.regenerate).toHaveBeenCalledTimes(1);
    expect(given.toggleAutoScroll).toHaveBeenCalledTimes(1);
    expect(given.openSettings).toHaveBeenCalledTimes(1);
  });
});

describe("a session's context menu", () => {
  it("copies the id, renames and deletes", () => {
    const session: AgentSession = { id: "session-1", title: "T", createdAt: 1, updatedAt: 1, messages: [] };
    const calls: string[] = [];
    const menu = agentSessionContextMenu(session, {
      t,
      copyText: (text) => calls.push(`copy ${text}`),
      rename: () => calls.push("rename"),
      remove: () => calls.push("delete"),
    });
    expect(menu.title).toBe("ai.session.contextMenu");
    expect(menu.items.map((item) => [item.label, item.danger ?? false])).toEqual([
      ["ai.session.copyId", false],
      ["ai.session.rename", false],
      ["ai.session.delete", true],
    ]);
    for (const item of menu.items) item.run();
    expect(calls).toEqual(["copy session-1", "rename", "delete"]);
  });
});

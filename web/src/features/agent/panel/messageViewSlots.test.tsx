// A sent message as the pane draws it from its stored record: the user
// message's chips, thumbnails and edit form, and the changed files of an
// answer with their diff opener.
import { cleanup, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { translate } from "../../../shared/i18n/model/translate";
import type { AgentMessage, AgentModifiedFile } from "../../../platform/bridge/records";
import { AgentMessageList } from "../render/AgentMessageList";
import { preloadAgentMarkdown } from "../render/LazyAgentMarkdown";
import { modifiedFileRow } from "../render/AgentModifiedFiles";
import { parseAiWorkspaceSessionsFile } from "../model/sessions/model";
import { agentRunSlots, type AgentMessageViewActions, type AgentRunActions } from "./agentRunSlots";

const t = (key: string, params?: Record<string, unknown>) => translate("en-US", key, params);

afterEach(cleanup);
beforeAll(() => preloadAgentMarkdown(), 60_000);

const run: AgentRunActions = { onApprove: vi.fn(), onApplyPatch: vi.fn(), onRejectPatch: vi.fn(), onUndo: vi.fn() };

function viewActions(extra: Partial<AgentMessageViewActions> = {}): AgentMessageViewActions {
  return {
    sessionId: "s1",
    editingMessageId: null,
    onStartEdit: vi.fn(),
    onCancelEdit: vi.fn(),
    onSubmitEdit: vi.fn(),
    onOpenModifiedFileDiff: vi.fn(),
    ...extra,
  };
}

function draw(messages: AgentMessage[], view: AgentMessageViewActions, runActive = false) {
  return render(
    <AgentMessageList
      messages={messages}
      ariaLabel="Agent"
      t={t}
      workspacePath="/w"
      slots={(message) => agentRunSlots(message, runActive, t, run, view)}
    />,
  );
}

// A session file as the host stores it, read back as after a restart.
const PNG = "data:image/png;base64,iVBORw0KGgo=";
const storedDocument = JSON.stringify({
  version: 1,
  workspaceKey: "/w",
  activeSessionId: "s1",
  updatedAt: 5,
  runs: [],
  sessions: [
    {
      id: "s1",
      title: "Look at main",
      createdAt: 1,
      updatedAt: 5,
      messages: [
        {
          id: "u1",
          role: "user",
          content: "Look at main",
          createdAt: 2,
          status: "sent",
          contextReferences: [
            { id: "r1", kind: "file", label: "main.c", path: "/w/src/main.c" },
            { id: "r2", kind: "directory", label: "include", path: "/w/include" },
            { id: "r3", kind: "selection", label: "main.c:3-5", path: "/w/src/main.c", text: "int x;", startLine: 3, endLine: 5 },
          ],
          slashCommands: [{ id: "internal:webSearch", domain: "internal", name: "webSearch", label: "Web search", description: "", prompt: "p" }],
          images: [
            { id: "i1", name: "shot.png", mimeType: "image/png", dataUrl: PNG },
            // Only inline pictures are drawn.
            { id: "i2", name: "remote.png", mimeType: "image/png", dataUrl: "https://example.invalid/x.png" },
          ],
        },
        { id: "a1", role: "assistant", content: "Looked.", createdAt: 3, status: "done" },
      ],
    },
  ],
});

describe("a sent user message", () => {
  it("draws its reference chips, slash-command chips and image thumbnails from the stored record", () => {
    const state = parseAiWorkspaceSessionsFile("/w", storedDocument, 10);
    expect(state).not.toBeNull();
    const { container } = draw(state!.sessions[0].messages, viewActions());
    const user = container.querySelector('[data-message-id="u1"]')!;
    const chips = [...user.querySelectorAll(".agent-message-references .agent-message-reference-chip")];
    expect(chips.map((chip) => [chip.getAttribute("data-reference-kind"), chip.textContent, chip.getAttribute("title")])).toEqual([
      ["file", "main.c", "File: /w/src/main.c"],
      ["directory", "include", "Folder: /w/include"],
      ["selection", "main.c:3-5", "Selection: /w/src/main.c:3-5"],
    ]);
    expect([...user.querySelectorAll(".agent-message-references .agent-message-slash-chip")].map((chip) => chip.textContent)).toEqual(["/webSearch"]);
    const thumbnails = [...user.querySelectorAll<HTMLImageElement>(".agent-message-images img")];
    expect(thumbnails.map((img) => [img.getAttribute("src"), img.alt])).toEqual([[PNG, "Attached image shot.png"]]);
    // The answer carries none of these.
    const answer = container.querySelector('[data-message-id="a1"]')!;
    expect(answer.querySelector(".agent-message-references, .agent-message-images")).toBeNull();

    fireEvent.click(user.querySelector(".agent-message-image")!);
    expect(document.querySelector<HTMLImageElement>(".agent-image-preview img")?.getAttribute("src")).toBe(PNG);
  });

  it("shows nothing extra for a message that carried nothing, or carried malformed records", () => {
    const { container } = draw(
      [{ id: "u1", role: "user", content: "hi", createdAt: 1, contextReferences: [null, { kind: "file" }] as never, images: "x" as never }],
      viewActions(),
    );
    expect(container.querySelector(".agent-message-references, .agent-message-images")).toBeNull();
  });

  it("offers Edit only when it may be edited", () => {
    const messages: AgentMessage[] = [
      { id: "u1", role: "user", content: "one", createdAt: 1, status: "sent" },
      { id: "u2", role: "user", content: "two", createdAt: 2, status: "queued" },
    ];
    const view = viewActions();
    const { container } = draw(messages, view);
    const edits = [...container.querySelectorAll<HTMLButtonElement>(".agent-message-edit")];
    expect(edits.map((button) => button.closest(".agent-message")?.getAttribute("data-message-id"))).toEqual(["u1"]);
    expect(edits[0].textContent).toBe("Edit");
    fireEvent.click(edits[0]);
    expect(view.onStartEdit).toHaveBeenCalledWith("u1");
    cleanup();
    expect(draw(messages, viewActions(), true).container.querySelector(".agent-message-edit")).toBeNull();
  });

  // The pane's edit state in small: Edit opens the form in place of the text.
  function EditingList(props: { messages: AgentMessage[]; onSubmit: (id: string, text: string) => void }) {
    const [editing, setEditing] = useState<string | null>(null);
    const view = viewActions({
      editingMessageId: editing,
      onStartEdit: setEditing,
      onCancelEdit: () => setEditing(null),
      onSubmitEdit: (id, text) => {
        setEditing(null);
        props.onSubmit(id, text);
      },
    });
    return <AgentMessageList messages={props.messages} ariaLabel="Agent" t={t} workspacePath="/w" slots={(m) => agentRunSlots(m, false, t, run, view)} />;
  }

  it("edits in place: Escape cancels, Ctrl+Enter and Cmd+Enter send the new text, a blank text is held back", () => {
    const onSubmit = vi.fn();
    const messages: AgentMessage[] = [{ id: "u1", role: "user", content: "Fix it", createdAt: 1, status: "sent" }];
    const { container } = render(<EditingList messages={messages} onSubmit={onSubmit} />);
    const open = () => {
      fireEvent.click(container.querySelector(".agent-message-edit")!);
      return container.querySelector<HTMLTextAreaElement>(".agent-message-edit-input")!;
    };

    let input = open();
    expect(input.value).toBe("Fix it");
    expect(document.activeElement).toBe(input);
    expect(container.querySelector(".agent-message-body .agent-markdown")).toBeNull();
    fireEvent.keyDown(input, { key: "Escape" });
    expect(container.querySelector(".agent-message-edit-input")).toBeNull();

    input = open();
    fireEvent.change(input, { target: { value: "   " } });
    fireEvent.keyDown(input, { key: "Enter", ctrlKey: true });
    expect(onSubmit).not.toHaveBeenCalled();
    // A plain Enter is a new line, not a send.
    fireEvent.change(input, { target: { value: "Fix it properly" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onSubmit).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: "Enter", ctrlKey: true });
    expect(onSubmit).toHaveBeenLastCalledWith("u1", "Fix it properly");
    expect(container.querySelector(".agent-message-edit-input")).toBeNull();

    input = open();
    fireEvent.keyDown(input, { key: "Enter", metaKey: true });
    expect(onSubmit).toHaveBeenCalledTimes(2);
  });
});

describe("the changed files of an answer", () => {
  const file = (extra: Partial<AgentModifiedFile>): AgentModifiedFile => ({
    path: "src/a.c",
    name: "a.c",
    status: "modified",
    unifiedDiff: "--- a/src/a.c\n+++ b/src/a.c\n@@ -1 +1 @@\n-a\n+b\n",
    additions: 1,
    deletions: 1,
    ...extra,
  });

  it.each<[string, Partial<AgentModifiedFile>, Partial<ReturnType<typeof modifiedFileRow>>]>([
    ["a modified file", {}, { status: "modified", additions: 1, deletions: 1, canOpenDiff: true, external: false }],
    ["an added file", { status: "added", additions: 12, deletions: 0 }, { status: "added", additions: 12, deletions: 0 }],
    ["a deleted file", { status: "deleted", additions: 0, deletions: 7 }, { status: "deleted", deletions: 7 }],
    ["a renamed file", { status: "renamed", oldPath: "src/old.c" }, { status: "renamed", oldPath: "src/old.c" }],
    ["an unknown status", { status: "chmod" }, { status: "modified" }],
    ["a cut diff", { truncated: true }, { truncated: true, canOpenDiff: false }],
    ["a blank diff", { unifiedDiff: "  \n" }, { canOpenDiff: false }],
    ["a file outside the workspace", { external: true }, { external: true }],
    ["counts that are not counts", { additions: -3, deletions: Number.NaN }, { additions: 0, deletions: 0 }],
  ])("%s", (_name, extra, expected) => {
    expect(modifiedFileRow(file(extra))).toMatchObject(expected);
  });

  it("lists each file with status, counts and markers, and opens the diff of one that has it", () => {
    const files = [
      file({}),
      file({ path: "/outside/b.txt", name: "b.txt", status: "added", additions: 3, deletions: 0, external: true }),
      file({ path: "big.bin", name: "big.bin", truncated: true }),
    ];
    const view = viewActions();
    const { container } = draw([{ id: "a1", role: "assistant", content: "Changed.", createdAt: 1, status: "done", modifiedFiles: files }], view);
    const rows = [...container.querySelectorAll(".agent-modified-files li")];
    expect(container.querySelector(".agent-modified-files-summary")?.textContent).toBe("3 files changed");
    expect(
      rows.map((row) => [
        row.querySelector(".agent-modified-file-path")?.textContent,
        row.querySelector(".agent-modified-file-status")?.textContent,
        row.querySelector(".agent-modified-file-counts")?.textContent,
        row.querySelector(".agent-modified-file-external")?.textContent ?? null,
        row.querySelector(".agent-modified-file-truncated") !== null,
      ]),
    ).toEqual([
      ["src/a.c", "Modified", "+1 -1", null, false],
      ["/outside/b.txt", "Added", "+3 -0", "Outside the workspace", false],
      ["big.bin", "Modified", "+1 -1", null, true],
    ]);
    const buttons = rows.map((row) => row.querySelector<HTMLButtonElement>(".agent-modified-file-open")!);
    expect(buttons.map((button) => [button.disabled, button.title])).toEqual([
      [false, "View diff for src/a.c"],
      [false, "View diff for /outside/b.txt"],
      [true, "Diff is too large for quick view"],
    ]);
    fireEvent.click(buttons[1]);
    fireEvent.click(buttons[2]);
    expect(view.onOpenModifiedFileDiff).toHaveBeenCalledTimes(1);
    expect(view.onOpenModifiedFileDiff).toHaveBeenCalledWith(files[1], "s1", "a1");
  });
});

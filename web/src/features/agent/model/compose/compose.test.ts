import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { AgentMessage, AgentToolEvent, AiSlashCommandSelection } from "../../../../platform/bridge/records";
import {
  AGENT_CONTEXT_DRAG_MIME,
  readAgentContextPayload,
  readExternalFileDropPayload,
  setActiveAgentContextDragPayload,
  type DropData,
} from "../../../../shared/model/reference-drop";
import { buildConversationHistory, formatAgentToolUsageFacts, toolFactSummary } from "./history";
import { admitPastedImages, imageNameForMimeType, readPastedImages } from "./images";
import {
  addContextReference,
  isAgentContextReference,
  pathReference,
  restoreAgentContextReferences,
  selectionReference,
} from "../../../../shared/model/references";
import { agentUserMessageCopyText, composeAgentRequest, parseAgentMessageCopyText } from "./request";
import {
  defaultInternalSlashCommands,
  emptyMessageSlashCommandPrompt,
  filterSlashCommands,
  groupSlashCommands,
  removeSlashQueryFromInput,
  slashCommandQuery,
} from "./slash";

const vector = (name: string) =>
  (JSON.parse(readFileSync(resolve(__dirname, "../../../../../../tests/vectors", name), "utf8")) as { commands: AiSlashCommandSelection[] })
    .commands;

describe("slash commands", () => {
  it.each([
    ["en-US", "slash_commands.en.json"],
    ["zh-CN", "slash_commands.zh.json"],
  ])("the fallback list for %s has the backend's ids, order and prompts", (locale, file) => {
    const fallback = defaultInternalSlashCommands(locale);
    const listed = vector(file);
    expect(fallback.map((c) => [c.id, c.name, c.domain, c.allowEmptyMessage, c.prompt])).toEqual(
      listed.map((c) => [c.id, c.name, c.domain, c.allowEmptyMessage, c.prompt]),
    );
  });

  it("a locale other than Chinese takes the English texts", () => {
    expect(defaultInternalSlashCommands("fr")).toEqual(defaultInternalSlashCommands("en-US"));
    expect(defaultInternalSlashCommands("zh-CN")[1].label).toBe("Subagent");
  });

  it.each([
    ["/web", "web"],
    ["/WEB rest", "web"],
    ["/", ""],
    ["/ web", ""],
    ["hello /web", null],
    ["", null],
  ])("query of %j", (text, query) => {
    expect(slashCommandQuery(text)).toBe(query);
  });

  it("filters by name, label or description and groups by domain", () => {
    const skill = { id: "workspace-skill:deploy", domain: "workspaceSkill", name: "deploy", label: "deploy", description: "AI skill", prompt: "p" } as const;
    const all = [...defaultInternalSlashCommands("en-US"), skill];
    expect(filterSlashCommands(all, "web").map((c) => c.name)).toEqual(["web-search"]);
    expect(filterSlashCommands(all, "")).toHaveLength(6);
    expect(filterSlashCommands(all, null)).toEqual([]);
    expect(filterSlashCommands(all, "parallel").map((c) => c.name)).toEqual(["subagent"]);
    expect(groupSlashCommands(all).map((g) => [g.titleKey, g.commands.length])).toEqual([
      ["ai.slash.domain.internal", 5],
      ["ai.slash.domain.workspaceSkills", 1],
    ]);
  });

  it.each([
    ["/web", ""],
    ["/web   find this", "find this"],
    ["/ rest", "rest"],
    ["plain", "plain"],
  ])("selecting removes the query from %j", (text, rest) => {
    expect(removeSlashQueryFromInput(text)).toBe(rest);
  });

  it("init with an empty message sends its prompt", () => {
    const [webSearch, , init] = defaultInternalSlashCommands("en-US");
    expect(emptyMessageSlashCommandPrompt([webSearch])).toBe("");
    expect(emptyMessageSlashCommandPrompt([webSearch, init])).toBe(init.prompt.trim());
    const request = composeAgentRequest({ ...baseInput, text: "  ", slashCommands: [init] })!;
    expect(request.message).toBe(init.prompt.trim());
    expect(request.context.slashCommands).toEqual([init]);
    expect(composeAgentRequest({ ...baseInput, text: "  ", slashCommands: [webSearch] })).toBeNull();
  });
});

describe("references", () => {
  const file = pathReference({ path: "/w/a.ts", name: "a.ts", kind: "file" });

  it("the same file twice is kept once, moved to the front", () => {
    const dir = pathReference({ path: "/w/src", name: "", kind: "directory" });
    let list = addContextReference([], file);
    list = addContextReference(list, dir);
    list = addContextReference(list, { ...file, label: "again" });
    expect(list.map((r) => [r.id, r.label])).toEqual([
      ["file:/w/a.ts", "again"],
      ["directory:/w/src", "src"],
    ]);
  });

  it("two selections of one file with different ranges are both kept", () => {
    const snap = { path: "/w/a.ts", text: "x", startOffset: 0, endOffset: 1, startLine: 1, startColumn: 1, endLine: 1, endColumn: 2 };
    const first = selectionReference(snap, { name: "a.ts", languageName: "TypeScript" });
    const second = selectionReference({ ...snap, startOffset: 5, endOffset: 9, startColumn: undefined, endColumn: undefined, startLine: 3, endLine: 4 });
    expect(addContextReference([first], second).map((r) => [r.id, r.label])).toEqual([
      ["selection:/w/a.ts:5:9", "a.ts:3-4"],
      ["selection:/w/a.ts:0:1", "a.ts:1:1-1:2"],
    ]);
    expect(first.languageName).toBe("TypeScript");
  });

  it("restoring keeps the first of equal ids, as copies", () => {
    const restored = restoreAgentContextReferences([file, { ...file, label: "second" }]);
    expect(restored).toEqual([file]);
    expect(restored[0]).not.toBe(file);
  });

  it.each([
    [{ id: "file:/a", kind: "file", label: "a", path: "/a" }, true],
    [{ id: "", kind: "file", label: "a", path: "/a" }, false],
    [{ id: "x", kind: "link", label: "a", path: "/a" }, false],
    [{ id: "x", kind: "file", label: "", path: "/a" }, false],
    [{ id: "x", kind: "selection", label: "a", path: "/a", text: 3 }, false],
    [{ id: "x", kind: "selection", label: "a", path: "/a", startLine: Infinity }, false],
    [{ id: "x", kind: "selection", label: "a", path: "/a", truncated: 1 }, false],
  ])("read back %j: %s", (value, valid) => {
    expect(isAgentContextReference(value)).toBe(valid);
  });
});

function dropData(entries: Record<string, string>, extra: Partial<DropData> = {}): DropData {
  return { types: Object.keys(entries), getData: (type) => entries[type] ?? "", ...extra };
}

describe("drops", () => {
  afterEach(() => setActiveAgentContextDragPayload(null));

  it.each([
    ["file:///srv/a%20b.txt", "/srv/a b.txt"],
    ["file://localhost/srv/x", "/srv/x"],
    ["file:///srv/%E4%B8%AD.txt", "/srv/中.txt"],
    ["/home/u/notes.md", "/home/u/notes.md"],
    ["# comment\n\n  /srv/second  ", "/srv/second"],
    ["file://host/x", null],
    ["file:///srv/a%00b", null],
    ["relative/path", null],
    ["C:\\work\\a.txt", null],
    ["https://example.com/a", null],
  ])("the URI list %j gives %j", (text, path) => {
    const payload = readExternalFileDropPayload(dropData({ "text/uri-list": text }));
    expect(payload?.path ?? null).toBe(path);
  });

  it("plain text is read after the URI list, then the file's own path; a folder makes a directory", () => {
    expect(readExternalFileDropPayload(dropData({ "text/uri-list": "#x", "text/plain": "/a/b" }))).toEqual({ path: "/a/b", name: "b", kind: "file" });
    const folder = dropData(
      { Files: "" },
      { files: [{ name: "d", path: "/srv/d" }], items: [{ kind: "file", webkitGetAsEntry: () => ({ isDirectory: true }) }] },
    );
    expect(readExternalFileDropPayload(folder)).toEqual({ path: "/srv/d", name: "d", kind: "directory" });
    expect(readExternalFileDropPayload(dropData({ Files: "" }, { files: [{ name: "x", path: "x" }] }))).toBeNull();
  });

  it("reads the app type, the prefixed text, the active payload, the pane's own and outside files in order", () => {
    const app = JSON.stringify({ path: "/w/app", name: "app", kind: "file" });
    const text = `brackwen-agent-context:${JSON.stringify({ path: "/w/text", name: "text", kind: "directory" })}`;
    const active = { path: "/w/active", name: "active", kind: "file" as const };
    const own = { path: "/w/own", name: "own", kind: "file" as const };
    const all = dropData({ [AGENT_CONTEXT_DRAG_MIME]: app, "text/plain": text, "text/uri-list": "/w/outside" });
    setActiveAgentContextDragPayload(active);
    expect(readAgentContextPayload(all, own)?.path).toBe("/w/app");
    expect(readAgentContextPayload(dropData({ [AGENT_CONTEXT_DRAG_MIME]: "{bad", "text/plain": text }), own)?.path).toBe("/w/text");
    expect(readAgentContextPayload(dropData({ "text/plain": "brackwen-agent-context:{}" }), own)?.path).toBe("/w/active");
    setActiveAgentContextDragPayload(null);
    expect(readAgentContextPayload(dropData({}), own)?.path).toBe("/w/own");
    expect(readAgentContextPayload(dropData({ "text/uri-list": "/w/outside" }))?.path).toBe("/w/outside");
    expect(readAgentContextPayload(dropData({ "text/plain": "hello" }))).toBeNull();
  });
});

describe("images", () => {
  const png = (size = 10, name = "") => Object.assign(new Blob([new Uint8Array(size)], { type: "image/png" }), { name });

  it.each([
    ["image/jpeg", "clipboard-image-2.jpg"],
    ["image/webp", "clipboard-image-2.webp"],
    ["image/gif", "clipboard-image-2.gif"],
    ["image/bmp", "clipboard-image-2.png"],
  ])("%s is named %s", (type, name) => {
    expect(imageNameForMimeType(type, 2)).toBe(name);
  });

  it("an eleventh image and one over 20 MiB are refused by name; the rest is kept", () => {
    const pasted = [
      { type: "image/png", size: 1, name: "" },
      { type: "image/png", size: 20 * 1024 * 1024 + 1, name: "huge.png" },
      { type: "image/jpeg", size: 1, name: "" },
    ];
    const { admitted, refused } = admitPastedImages(9, pasted);
    expect(admitted.map((a) => a.n)).toEqual([1]);
    expect(refused).toEqual(["huge.png", "clipboard-image-3.jpg"]);
  });

  it("one failed read drops the whole paste", async () => {
    let calls = 0;
    const read = async () => {
      calls += 1;
      if (calls === 2) throw new Error("unreadable");
      return "data:image/png;base64,AA==";
    };
    expect(await readPastedImages(0, [png(), png()], read)).toEqual({ kind: "failed", refused: [] });
    const ok = await readPastedImages(0, [png(3, "shot.png"), png()], async () => "data:x");
    expect(ok.kind === "added" && ok.images.map((i) => [i.name, i.mimeType, i.dataUrl])).toEqual([
      ["shot.png", "image/png", "data:x"],
      ["clipboard-image-2.png", "image/png", "data:x"],
    ]);
  });
});

const toolEvent = (i: number, extra: Partial<AgentToolEvent> = {}): AgentToolEvent => ({
  id: `e${i}`,
  kind: "start",
  text: `Workspace tool: read_file   src/file${i}.ts`,
  createdAt: i,
  ...extra,
});

describe("history", () => {
  const user = (id: string, content: string, extra: Partial<AgentMessage> = {}): AgentMessage => ({ id, role: "user", content, createdAt: 1, status: "sent", ...extra });
  const answer = (id: string, content: string, extra: Partial<AgentMessage> = {}): AgentMessage => ({ id, role: "assistant", content, createdAt: 2, status: "done", ...extra });

  it.each([
    ["zh-CN", "请使用简体中文回答用户，除非用户明确要求其他语言。\n\nUser request:\nhello"],
    ["en-US", "Please answer in English unless the user explicitly asks for another language.\n\nUser request:\nhello"],
    ["fr", "hello"],
  ])("a user message for %s", (locale, content) => {
    expect(buildConversationHistory([user("u", "hello")], { locale })).toEqual([{ role: "user", content }]);
  });

  it.each([
    ["zh-CN", "请使用简体中文回答用户，除非用户明确要求其他语言。\n\nEditor context:\nfile a.ts\n\nUser request:\nhello"],
    ["fr", "Editor context:\nfile a.ts\n\nUser request:\nhello"],
  ])("with an editor summary for %s", (locale, content) => {
    expect(buildConversationHistory([user("u", "hello", { contextSummary: "file a.ts" })], { locale })[0].content).toBe(content);
  });

  it("statuses, recoverable facts, images and the stop and skip ids", () => {
    const image = { id: "i", name: "a.png", mimeType: "image/png", dataUrl: "data:" };
    const messages = [
      user("u1", "queued", { status: "queued" }),
      user("u2", "", { images: [image] }),
      answer("a1", "partial", { status: "error", createdFiles: [{ path: "/w/new.txt", name: "new.txt" }] }),
      answer("a2", "ignored", { status: "cancelled" }),
      user("u3", "skipped"),
      answer("a3", "Final\u0020answer"),
      user("u4", "after"),
    ];
    const history = buildConversationHistory(messages, { locale: "fr", excludeMessageId: "u3", beforeMessageId: "u4" });
    expect(history).toEqual([
      { role: "user", content: "", images: [image] },
      {
        role: "assistant",
        content:
          "[Brackwen created files for this assistant message]\n- /w/new.txt\n- These files were created by Brackwen workspace tools and are part of this conversation context.",
      },
      { role: "assistant", content: "Final answer" },
    ]);
  });

  it("slash command facts follow the user text", () => {
    const [webSearch] = defaultInternalSlashCommands("en-US");
    const content = buildConversationHistory([user("u", "find it  \n", { slashCommands: [{ ...webSearch, name: " " }] })], { locale: "fr" })[0].content;
    expect(content).toBe(
      [
        "find it",
        "",
        "[Brackwen slash commands used in this current user message]",
        `- /Web search: ${webSearch.prompt}`,
        "- Slash command prompts are part of the user's current request and must be followed.",
      ].join("\n"),
    );
  });

  it("tool usage facts of 51 calls and 9 failures", () => {
    const events: AgentToolEvent[] = [];
    for (let i = 1; i <= 51; i += 1) events.push(toolEvent(i, i === 51 ? { toolName: "list_dir", text: "x".repeat(300) } : {}));
    for (let i = 1; i <= 9; i += 1) events.push(toolEvent(100 + i, { kind: "result", text: `Workspace tool failed: file${i}`, toolPhase: "result" }));
    events.push(toolEvent(200, { kind: "result", ok: true, text: "Workspace tool failed but ok says otherwise" }));
    events.push(toolEvent(201, { kind: "web_search", eventType: "web_search.started", text: "Searching  the\nweb" }));
    events.push(toolEvent(202, { kind: "web_search", eventType: "web_search.failed", text: "no network" }));
    const facts = formatAgentToolUsageFacts(events).split("\n");
    expect(facts.slice(0, 7)).toEqual([
      "[Brackwen tool usage facts for this assistant message]",
      "- Tool call count: 52",
      "- Tool event count shown in UI: 63",
      "- Tool result count: 11",
      "- Successful tool results: 1",
      "- Failed tool results: 10",
      "- Tool calls by name: list_dir: 1, read_file: 50, web_search: 1",
    ]);
    expect(facts[7]).toBe("- Tool call summaries:");
    expect(facts[8]).toBe("  - Workspace tool: read_file src/file1.ts");
    expect(facts[57]).toBe("  - Workspace tool: read_file src/file50.ts");
    expect(facts[58]).toBe("  - ... 2 more tool calls omitted.");
    expect(facts[59]).toBe("- Failed tool result summaries:");
    expect(facts.slice(60, 68)).toEqual(Array.from({ length: 8 }, (_, i) => `  - Workspace tool failed: file${i + 1}`));
    expect(facts.slice(68)).toEqual([
      "- Tool results were executed by Brackwen workspace tools and are part of this conversation context.",
      "- When answering user questions about tool usage, use these facts instead of guessing from memory.",
    ]);
    expect(facts).toHaveLength(70);
  });

  it.each([
    ["a  b\n\tc", "a b c"],
    ["x".repeat(240), "x".repeat(240)],
    ["x".repeat(241), `${"x".repeat(237)}...`],
    ["😀".repeat(241), `${"😀".repeat(237)}...`],
  ])("summary of %j", (text, summary) => {
    expect(toolFactSummary(text)).toBe(summary);
  });
});

const baseInput = {
  text: "",
  images: [],
  references: [],
  slashCommands: [],
  workspacePath: "/w",
  locale: "en-US",
  messages: [],
};

describe("copied messages", () => {
  it("a copied user card pastes back its text, references and commands", () => {
    const [webSearch] = defaultInternalSlashCommands("en-US");
    const references = [pathReference({ path: "/w/a.ts", name: "a.ts", kind: "file" })];
    const message: AgentMessage = { id: "u", role: "user", content: "Explain", createdAt: 1, contextReferences: references, slashCommands: [webSearch] };
    const copied = agentUserMessageCopyText(message);
    expect(copied.startsWith("User request:\nExplain\n\nAttached references:\n- a.ts (/w/a.ts)\nEnabled:\n- /web-search\n\n```brackwen-context\n")).toBe(true);
    expect(parseAgentMessageCopyText(copied)).toEqual({ version: 1, content: "Explain", references, slashCommands: [webSearch] });
    expect(parseAgentMessageCopyText(`${copied}\n  \n`)).not.toBeNull();
    expect(parseAgentMessageCopyText(`${copied}\ntrailing`)).toBeNull();
    expect(parseAgentMessageCopyText("```brackwen-context\n{\"version\":2,\"content\":\"\",\"references\":[]}\n```")).toBeNull();
    const sent = composeAgentRequest({ ...baseInput, text: copied })!;
    expect(sent.message).toBe("Explain");
    expect(sent.context.references).toEqual(references);
  });
});

describe("the composed request", () => {
  it("matches the golden request of the planted session", () => {
    const golden = JSON.parse(readFileSync(resolve(__dirname, "testdata/compose-request.json"), "utf8"));
    expect(composeAgentRequest(golden.input)).toEqual(golden.request);
  });
});

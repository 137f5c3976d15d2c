import { describe, expect, it, vi } from "vitest";
import type { AgentSession } from "../../../platform/bridge/records";
import { parseAiModelsConfigContents } from "../../../workbench/ai-settings/model/model";
import { translate } from "../../../shared/i18n/model/translate";
import { exportSession, type ExportSessionHost } from "./exportSession";
import { exportFileName, exportSecretsFromSettings, redactSecrets, sessionToMarkdown } from "./sessionMarkdown";

const t = (key: string, params?: Record<string, string | number>) => translate("en-US", key, params);

const session: AgentSession = {
  id: "s1",
  title: "Fix the build",
  createdAt: Date.UTC(2026, 0, 2, 3, 4, 5),
  updatedAt: 0,
  messages: [
    {
      id: "u1",
      role: "user",
      content: "Why does it fail?",
      createdAt: 1,
      images: [{ id: "i1", name: "shot.png", mimeType: "image/png", dataUrl: "data:," }],
      slashCommands: [{ id: "c", domain: "builtin", name: "review", label: "review", description: "", prompt: "Review the change" } as never],
    },
    {
      id: "a1",
      role: "assistant",
      content: "<think>hidden thoughts</think>The linker flag is missing.",
      createdAt: 2,
      toolEvents: [
        { id: "t1", kind: "start", text: "Workspace tool: read_file CMakeLists.txt", createdAt: 2 },
        { id: "t2", kind: "result", text: "ok", createdAt: 3 },
      ],
      subagents: [{ id: "sa", name: "explorer", prompt: "Find flags", status: "done", createdAt: 1, updatedAt: 2, result: "Found -lm" }],
      modifiedFiles: [
        { path: "CMakeLists.txt", name: "CMakeLists.txt", status: "modified", additions: 1, deletions: 0, unifiedDiff: "+target_link_libraries(app m)\n" },
        { path: "CMakeLists.txt", name: "CMakeLists.txt", status: "modified", additions: 9, deletions: 9, unifiedDiff: "dup" },
        { path: "/etc/x.conf", name: "x.conf", status: "added", additions: 2, deletions: 0, unifiedDiff: "+a\n+b", external: true },
      ],
    },
  ],
};

describe("sessionToMarkdown", () => {
  it("writes the golden document", () => {
    expect(sessionToMarkdown(session, [], t)).toBe(
      [
        "# Fix the build",
        "",
        "Created: 2026-01-02T03:04:05.000Z",
        "",
        "## User",
        "",
        "Why does it fail?",
        "",
        "Image attachments (1): shot.png",
        "",
        "### Enabled",
        "",
        "- /review: Review the change",
        "",
        "## Assistant",
        "",
        "The linker flag is missing.",
        "",
        `### ${t("ai.toolEvents", { eventCount: 2, callCount: 1 })}`,
        "",
        "#### Call",
        "",
        "Workspace tool: read_file CMakeLists.txt",
        "",
        "#### Result",
        "",
        "ok",
        "",
        "### Subagent conversations (1)",
        "",
        "#### explorer",
        "",
        "Prompt:",
        "",
        "Find flags",
        "",
        "Result:",
        "",
        "Found -lm",
        "",
        "### Modified files",
        "",
        "#### CMakeLists.txt",
        "",
        "Modified: +1 -0",
        "",
        "```diff",
        "+target_link_libraries(app m)",
        "```",
        "",
        "#### Outside the workspace: /etc/x.conf",
        "",
        "Added: +2 -0",
        "",
        "```diff",
        "+a",
        "+b",
        "```",
        "",
      ]
        .join("\n")
        .replace(/\n+$/u, "\n"),
    );
  });

  it("leaves out the assistant's thinking", () => {
    expect(sessionToMarkdown(session, [], t)).not.toContain("hidden thoughts");
  });
});

describe("redaction", () => {
  const settings = parseAiModelsConfigContents(
    JSON.stringify({
      mode: "local",
      apiKey: "sk-top-level-key",
      webSearchBroker: { enabled: true, token: "broker-token-123" },
      providers: [
        { id: "a", baseUrl: "http://127.0.0.1:1/v1", auth: "sk-provider-a", models: [{ id: "m" }] },
        { id: "b", baseUrl: "http://127.0.0.1:1/v1", auth: "sk-provider-b", models: [{ id: "m" }] },
      ],
    }),
  );
  const secrets = exportSecretsFromSettings(settings, ["device-trust-xyz"]);

  it("collects every configured key", () => {
    expect(new Set(secrets)).toEqual(new Set(["sk-provider-a", "sk-provider-b", "broker-token-123", "device-trust-xyz", ...(settings.apiKey ? [settings.apiKey] : [])]));
  });

  it.each([
    ["authorization: Bearer abc.DEF_12-3", "authorization: Bearer [redacted]"],
    ["BEARER\tabc", "Bearer [redacted]"],
    ["x-api-key: sk-raw-value", "x-api-key: [redacted]"],
    ['{"X-Api-Key":"other-value"}', '{"X-Api-Key":"[redacted]"}'],
    ["X-API-KEY=plain", "X-API-KEY=[redacted]"],
    ["key sk-provider-b here", "key [redacted] here"],
    ["nothing secret", "nothing secret"],
  ])("%j", (input, expected) => expect(redactSecrets(input, secrets)).toBe(expected));

  it("reaches texts, tools, subagents, diffs and patches", () => {
    const planted: AgentSession = {
      ...session,
      messages: [
        { id: "u", role: "user", content: "my key is sk-provider-a", createdAt: 1 },
        {
          id: "a",
          role: "assistant",
          content: "use Bearer tok.en-1",
          createdAt: 2,
          toolEvents: [{ id: "t", kind: "result", text: "x-api-key: leaked-value", createdAt: 2 }],
          subagents: [{ id: "s", name: "n", prompt: "token broker-token-123", status: "error", createdAt: 1, updatedAt: 1, error: "device-trust-xyz" }],
          modifiedFiles: [{ path: "a", name: "a", status: "modified", unifiedDiff: "+KEY=sk-provider-b", additions: 1, deletions: 0 }],
          patchProposal: { id: "p", sessionId: "s", messageId: "a", path: "a", rangeStart: 0, rangeEnd: 0, expectedText: "", replacementText: "", diff: "+Authorization: bearer zzz" },
        },
      ],
    };
    const text = sessionToMarkdown(planted, secrets, t);
    for (const secret of ["sk-provider-a", "sk-provider-b", "tok.en-1", "leaked-value", "broker-token-123", "device-trust-xyz", "zzz"]) {
      expect(text).not.toContain(secret);
    }
    expect(text).toContain("Bearer [redacted]");
  });
});

describe("exportFileName", () => {
  it.each([
    ["Fix the build", "Fix the build.md"],
    ['a<b>c:d"e/f\\g|h?i*j', "a-b-c-d-e-f-g-h-i-j.md"],
    ["a<>:b", "a-b.md"],
    ["???", "-.md"],
    ["   ", "ai-session.md"],
    ["x".repeat(100), `${"x".repeat(80)}.md`],
  ])("%j", (title, name) => expect(exportFileName(title)).toBe(name));
});

describe("exportSession", () => {
  function host(isDesktop: boolean, picked: string | null) {
    return {
      isDesktop: vi.fn(() => isDesktop),
      pickSavePath: vi.fn(async (_path: string) => picked),
      saveFile: vi.fn(async (_path: string, _contents: string) => ({})),
      download: vi.fn((_name: string, _contents: string) => {}),
    } satisfies ExportSessionHost;
  }

  it("saves through the picker in the desktop program", async () => {
    const h = host(true, "/tmp/out.md");
    await expect(exportSession(session, [], t, h)).resolves.toBe("/tmp/out.md");
    expect(h.pickSavePath).toHaveBeenCalledWith("Fix the build.md");
    expect(h.saveFile).toHaveBeenCalledWith("/tmp/out.md", sessionToMarkdown(session, [], t));
  });

  it.each([
    ["the workspace folder", "/home/me/project", "/home/me/project/Fix the build.md"],
    ["the workspace folder given with a closing slash", "/home/me/project/", "/home/me/project/Fix the build.md"],
    ["no workspace", null, "Fix the build.md"],
  ])("starts the picker in %s", async (_name, folder, proposed) => {
    const h = host(true, "/tmp/out.md");
    await exportSession(session, [], t, h, folder);
    expect(h.pickSavePath).toHaveBeenCalledWith(proposed);
  });

  it("does nothing when the picker is cancelled", async () => {
    const h = host(true, null);
    await expect(exportSession(session, [], t, h)).resolves.toBeNull();
    expect(h.saveFile).not.toHaveBeenCalled();
    expect(h.download).not.toHaveBeenCalled();
  });

  it("downloads outside the desktop program", async () => {
    const h = host(false, null);
    await exportSession(session, [], t, h);
    expect(h.download).toHaveBeenCalledWith("Fix the build.md", sessionToMarkdown(session, [], t));
    expect(h.pickSavePath).not.toHaveBeenCalled();
  });
});

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { expect, workspaceTest as test } from "./fixtures";

// The slash-command list through the real bridge and command table, on a
// workspace that holds one skill.

type SlashCommand = {
  id: string;
  domain: string;
  name: string;
  label: string;
  description: string;
  prompt: string;
  allowEmptyMessage: boolean;
};

const vector = (file: string): SlashCommand[] =>
  (JSON.parse(readFileSync(path.resolve(import.meta.dirname, "../vectors", file), "utf8")) as { commands: SlashCommand[] })
    .commands;

const BUILTIN_IDS = ["internal:web-search", "internal:subagent", "internal:init", "internal:compact", "internal:create-skill"];

test("the list holds the built-ins, then the workspace skill, with the locale's texts", async ({ hostPage: page, privateHost, workspaceDir }) => {
  mkdirSync(path.join(workspaceDir, ".ai", "skills", "release-notes"), { recursive: true });
  writeFileSync(path.join(workspaceDir, ".ai", "skills", "release-notes", "SKILL.md"), "# Release notes\n");
  await page.goto(privateHost.url);

  const list = (locale: string) =>
    page.evaluate(
      ([workspacePath, locale]) => window.__BRACKWEN__.invoke("ai_list_slash_commands", { workspacePath, locale }),
      [workspaceDir, locale],
    ) as Promise<{ commands: SlashCommand[] }>;

  const english = (await list("en")).commands;
  expect(english.slice(0, 6).map((c) => c.id)).toEqual([...BUILTIN_IDS, "workspace-skill:release-notes"]);
  expect(english.slice(0, 5)).toEqual(vector("slash_commands.en.json"));
  expect(english[5]).toMatchObject({ domain: "workspaceSkill", name: "release-notes", description: "AI skill" });

  const chinese = (await list("zh-CN")).commands;
  expect(chinese.slice(0, 5)).toEqual(vector("slash_commands.zh.json"));
  expect(chinese[2].prompt).toBe(vector("slash_commands.zh.json")[2].prompt);
  expect(chinese[2].prompt.startsWith("生成一个名为 AGENTS.md 的文件")).toBe(true);
  expect(chinese[5].id).toBe("workspace-skill:release-notes");
});

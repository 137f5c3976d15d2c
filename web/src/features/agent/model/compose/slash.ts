// Slash commands of the composer: the list shown when the backend cannot
// list them, the typed query, the menu's filter and groups, and the prompt
// that stands as the message when a command allows an empty one.
import type { AiSlashCommandDomain, AiSlashCommandSelection } from "../../../../platform/bridge/records";

const WEB_SEARCH_PROMPT_EN = "The user explicitly enabled Brackwen web_search for this request. Execute web_search before answering to retrieve external, current, or public web information; do not answer from memory, training knowledge, or unverified information. If web_search is unavailable, clearly say online verification cannot be completed.";
const WEB_SEARCH_PROMPT_ZH = "用户已为本次请求显式启用 Brackwen web_search。必须先执行 web_search 获取外部、当前或公开网页信息，再回答；不要仅凭记忆、训练知识或未验证信息作答。若 web_search 不可用，必须明确说明无法完成联网确认。";
const SUBAGENT_PROMPT = "The user explicitly enabled Brackwen subagents for this request. Before answering directly, call the provider-native delegate_subagents tool with up to four independent, self-contained tasks. Do not write brackwen-subagents Markdown. If this request cannot be split into useful subagent work, clearly explain why.";
const COMPACT_PROMPT = "Proactively compact the conversation and workspace context before continuing. Preserve user intent, constraints, active files, decisions, and next steps.";
const CREATE_SKILL_PROMPT = "When the request is reusable as a project workflow, create or update a workspace AI skill under .ai/skills/<skill-name>/SKILL.md and keep related assets under .ai/.";
const INIT_PROMPT_EN = [
  "Generate a file named AGENTS.md that serves as a contributor guide for this repository.",
  "Your goal is to produce a clear, concise, and well-structured document with descriptive headings and actionable explanations for each section.",
  "Follow the outline below, but adapt as needed - add sections if relevant, and omit those that do not apply to this project.",
  "",
  "Document Requirements",
  "",
  "- Title the document \"Repository Guidelines\".",
  "- Use Markdown headings (#, ##, etc.) for structure.",
  "- Keep the document concise. 200-400 words is optimal.",
  "- Keep explanations short, direct, and specific to this repository.",
  "- Provide examples where helpful (commands, directory paths, naming patterns).",
  "- Maintain a professional, instructional tone.",
  "- Final response to the user should be in English.",
  "",
  "Recommended Sections",
  "",
  "Project Structure & Module Organization",
  "",
  "- Outline the project structure, including where the source code, tests, and assets are located.",
  "",
  "Build, Test, and Development Commands",
  "",
  "- List key commands for building, testing, and running locally (e.g., npm test, make build).",
  "- Briefly explain what each command does.",
  "",
  "Coding Style & Naming Conventions",
  "",
  "- Specify indentation rules, language-specific style preferences, and naming patterns.",
  "- Include any formatting or linting tools used.",
  "",
  "Testing Guidelines",
  "",
  "- Identify testing frameworks and coverage requirements.",
  "- State test naming conventions and how to run tests.",
  "",
  "Commit & Pull Request Guidelines",
  "",
  "- Summarize commit message conventions found in the project's Git history.",
  "- Outline pull request requirements (descriptions, linked issues, screenshots, etc.).",
  "",
  "(Optional) Add other sections if relevant, such as Security & Configuration Tips, Architecture Overview, or Agent-Specific Instructions.",
].join("\n");
const INIT_PROMPT_ZH = [
  "生成一个名为 AGENTS.md 的文件，作为当前仓库的贡献者指南。",
  "目标是产出清晰、简洁、结构良好的 Markdown 文档，每个章节都要给出可执行的说明。",
  "请根据当前仓库实际内容调整章节；不适用的章节可以省略，必要时可以补充更贴近项目的章节。",
  "",
  "文档要求：",
  "",
  "- 使用 Markdown 标题组织结构。",
  "- 保持内容精炼，建议 200-400 字。",
  "- 说明要短、直接，并且必须贴合当前仓库。",
  "- 有帮助时给出示例，例如命令、目录路径、命名模式。",
  "- 保持专业、指令式语气。",
  "- 最终回复用户时使用简体中文。",
  "",
  "建议章节：",
  "",
  "项目结构与模块组织",
  "",
  "- 概述源码、测试、资源、脚本和 AI 协作资产所在位置。",
  "",
  "构建、测试与开发命令",
  "",
  "- 列出本仓库常用的构建、测试、本地运行或验证命令。",
  "- 简要说明每个命令的用途；如果仓库没有构建系统，要明确说明如何验证文档变更。",
  "",
  "编码风格与命名约定",
  "",
  "- 说明缩进、文件命名、语言风格或格式化要求。",
  "- 保留文件编码、BOM 和末尾换行等项目约束。",
  "",
  "测试与验证指南",
  "",
  "- 说明测试框架、命名约定和运行方式；如果没有自动化测试，说明人工验证方式。",
  "",
  "提交与合并请求指南",
  "",
  "- 总结可从仓库上下文中确认的提交信息规范。",
  "- 说明 PR 应包含的内容，例如变更说明、验证结果、影响范围等。",
  "",
  "可按需补充安全配置、架构概览或 Agent 专用说明。",
].join("\n");

type Texts = { label: string; description: string };
const FALLBACK: { name: string; allowEmptyMessage: boolean; zh: Texts; en: Texts; prompt: (zh: boolean) => string }[] = [
  {
    name: "web-search",
    allowEmptyMessage: false,
    zh: { label: "联网搜索", description: "为本次请求启用联网搜索" },
    en: { label: "Web search", description: "Use Brackwen web search for current public information." },
    prompt: (zh) => (zh ? WEB_SEARCH_PROMPT_ZH : WEB_SEARCH_PROMPT_EN),
  },
  {
    name: "subagent",
    allowEmptyMessage: false,
    zh: { label: "Subagent", description: "使用 subagent 并行完成任务" },
    en: { label: "Subagents", description: "Use subagents to complete tasks in parallel." },
    prompt: () => SUBAGENT_PROMPT,
  },
  {
    name: "init",
    allowEmptyMessage: true,
    zh: { label: "初始化", description: "生成仓库贡献指南 AGENTS.md" },
    en: { label: "Initialize", description: "Generate repository contributor guidelines." },
    prompt: (zh) => (zh ? INIT_PROMPT_ZH : INIT_PROMPT_EN),
  },
  {
    name: "compact",
    allowEmptyMessage: false,
    zh: { label: "主动压缩", description: "先压缩会话与工作区上下文" },
    en: { label: "Compact context", description: "Proactively summarize and reduce context before continuing." },
    prompt: () => COMPACT_PROMPT,
  },
  {
    name: "create-skill",
    allowEmptyMessage: false,
    zh: { label: "创建技能", description: "创建或更新工作区 AI 技能" },
    en: { label: "Create skill", description: "Create or update a workspace AI skill when appropriate." },
    prompt: () => CREATE_SKILL_PROMPT,
  },
];

/** The built-in commands used when `ai_list_slash_commands` cannot answer. */
export function defaultInternalSlashCommands(locale: string): AiSlashCommandSelection[] {
  const zh = locale === "zh-CN";
  return FALLBACK.map((command) => ({
    id: `internal:${command.name}`,
    domain: "internal" as const,
    name: command.name,
    ...(zh ? command.zh : command.en),
    prompt: command.prompt(zh),
    allowEmptyMessage: command.allowEmptyMessage,
  }));
}

/** The query of a composer text that begins with "/", lower-cased; null when the menu is not typed open. */
export function slashCommandQuery(text: string): string | null {
  if (!text.startsWith("/")) return null;
  const match = /^\/(\S*)/u.exec(text);
  return (match?.[1] ?? "").toLowerCase();
}

export function filterSlashCommands(
  commands: readonly AiSlashCommandSelection[],
  query: string | null,
): AiSlashCommandSelection[] {
  if (query === null) return [];
  if (query.length === 0) return [...commands];
  return commands.filter((command) =>
    [command.name, command.label, command.description].some((field) => field.toLowerCase().includes(query)),
  );
}

const DOMAIN_ORDER: { domain: AiSlashCommandDomain; titleKey: string }[] = [
  { domain: "internal", titleKey: "ai.slash.domain.internal" },
  { domain: "workspaceSkill", titleKey: "ai.slash.domain.workspaceSkills" },
  { domain: "userSkill", titleKey: "ai.slash.domain.userSkills" },
];

export function groupSlashCommands(commands: readonly AiSlashCommandSelection[]) {
  return DOMAIN_ORDER.map(({ domain, titleKey }) => ({
    domain,
    titleKey,
    commands: commands.filter((command) => command.domain === domain),
  })).filter((group) => group.commands.length > 0);
}

const INTERNAL_TEXT_KEYS: Record<string, { label: string; description: string }> = {
  "web-search": { label: "ai.slash.internal.webSearch", description: "ai.slash.description.webSearch" },
  subagent: { label: "ai.slash.internal.subagent", description: "ai.slash.description.subagent" },
  init: { label: "ai.slash.internal.init", description: "ai.slash.description.init" },
  compact: { label: "ai.slash.internal.compact", description: "ai.slash.description.compact" },
  "create-skill": { label: "ai.slash.internal.createSkill", description: "ai.slash.description.createSkill" },
};

/** Label and description as the menu shows them: the interface's own texts for internal commands. */
export function slashCommandDisplay(
  command: AiSlashCommandSelection,
  t: (key: string) => string,
): { label: string; description: string } {
  if (command.domain === "internal") {
    const keys = INTERNAL_TEXT_KEYS[command.name];
    if (keys) return { label: t(keys.label), description: t(keys.description) };
    return { label: command.label, description: command.description };
  }
  return {
    label: command.label,
    description: t(command.domain === "workspaceSkill" ? "ai.slash.description.workspaceSkill" : "ai.slash.description.userSkill"),
  };
}

/** The composer text without the leading "/" word and the blanks after it. */
export function removeSlashQueryFromInput(text: string): string {
  return text.startsWith("/") ? text.replace(/^\/\S*\s*/u, "") : text;
}

/** Adds a command unless one with its id is already selected. */
export function addSelectedSlashCommand(
  selected: readonly AiSlashCommandSelection[],
  command: AiSlashCommandSelection,
): AiSlashCommandSelection[] {
  return selected.some((item) => item.id === command.id) ? [...selected] : [...selected, command];
}

export function emptyMessageSlashCommandPrompt(selected: readonly AiSlashCommandSelection[]): string {
  return selected.find((command) => command.allowEmptyMessage === true)?.prompt.trim() ?? "";
}

export function slashCommandsAllowEmptyMessage(selected: readonly AiSlashCommandSelection[]): boolean {
  return emptyMessageSlashCommandPrompt(selected).length > 0;
}

/** Moves the menu's highlight within the filtered list, wrapping at both ends. */
export function moveSlashHighlight(index: number, delta: number, count: number): number {
  if (count === 0) return 0;
  return (((index + delta) % count) + count) % count;
}

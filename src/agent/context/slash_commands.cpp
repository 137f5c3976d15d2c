/*
 * Turns a fixed table of built-in commands and the skill folder names found on disk into the one
 * selection type that the reply carries. The reply function reduces the locale to a single flag
 * and hands over the workspace path; the builder then goes through the table, the workspace skills
 * and the user skills in turn, and the result keeps that order. The table holds views of static
 * text, and strings are copied out of it when a selection is made.
 */
#include "agent/context/slash_commands.h"

#include <filesystem>

#include "agent/context/skills.h"
#include "base/unicode.h"

// The contributor-guide prompts are the files init_prompt.en.md and
// init_prompt.zh.md beside this source, turned into character arrays when the
// program is built.
#include "agent/context/embedded_init_prompts.h"

namespace brackwen::context {

namespace {

using protocol::AiSlashCommandDomain;
using protocol::AiSlashCommandSelection;

// The size is passed along with the bytes, so the array needs no terminating null, and a null
// inside it would not cut the prompt short.
constexpr std::string_view kInitPromptEnglish(k_init_en_prompt_bytes, k_init_en_prompt_size);
constexpr std::string_view kInitPromptChinese(k_init_zh_prompt_bytes, k_init_zh_prompt_size);

// One text per language; both halves are the same where a text is shared.
struct Texts {
    std::string_view english;
    std::string_view chinese;
    std::string_view pick(bool in_english) const { return in_english ? english : chinese; }
};

// Holds views, not strings, so whatever a row refers to must have static storage, as the literals
// and the embedded prompts do. Rows are filled by position, and label, description and prompt
// share a type, so a swapped pair would still compile.
struct BuiltinCommand {
    std::string_view name;
    Texts label;
    Texts description;
    Texts prompt;
    // Copied unchanged into the selection; in the table below only `init` sets it, and skill
    // commands get false.
    bool allow_empty_message;
};

// The limit of four tasks is also stated in the system prompt's line on `delegate_subagents`.
// Change both together, or the model reads two different limits.
constexpr std::string_view kSubagentPrompt =
    "The user explicitly enabled Brackwen subagents for this request. Before answering directly, call the "
    "provider-native delegate_subagents tool with up to four independent, self-contained tasks. Do not write "
    "brackwen-subagents Markdown. If this request cannot be split into useful subagent work, clearly explain why.";
constexpr std::string_view kCompactPrompt =
    "Proactively compact the conversation and workspace context before continuing. Preserve user intent, "
    "constraints, active files, decisions, and next steps.";
// The folder named here is the one `list_workspace_ai_dir` reads, so a skill created this way can
// show up as a workspace command on a later call.
constexpr std::string_view kCreateSkillPrompt =
    "When the request is reusable as a project workflow, create or update a workspace AI skill under "
    ".ai/skills/<skill-name>/SKILL.md and keep related assets under .ai/.";

const BuiltinCommand kBuiltins[] = {
    {"web-search",
     {"Web search", "联网搜索"},
     {"Use Brackwen web search for current public information.", "为本次请求启用联网搜索"},
     {"The user explicitly enabled Brackwen web_search for this request. Execute web_search before answering to "
      "retrieve external, current, or public web information; do not answer from memory, training knowledge, or "
      "unverified information. If web_search is unavailable, clearly say online verification cannot be completed.",
      "用户已为本次请求显式启用 Brackwen web_search。必须先执行 web_search "
      "获取外部、当前或公开网页信息，再回答；不要仅凭记忆、训练知识或未验证信息作答。若 web_search "
      "不可用，必须明确说明无法完成联网确认。"},
     false},
    {"subagent",
     {"Subagents", "Subagents"},
     {"Use subagents to complete tasks in parallel.", "Use subagents to complete tasks in parallel."},
     {kSubagentPrompt, kSubagentPrompt},
     false},
    {"init",
     {"Initialize", "初始化"},
     {"Generate repository contributor guidelines.", "生成仓库贡献指南 AGENTS.md"},
     {kInitPromptEnglish, kInitPromptChinese},
     true},
    {"compact",
     {"Compact context", "主动压缩"},
     {"Proactively summarize and reduce context before continuing.", "先压缩会话与工作区上下文"},
     {kCompactPrompt, kCompactPrompt},
     false},
    {"create-skill",
     {"Create skill", "创建技能"},
     {"Create or update a workspace AI skill when appropriate.", "创建或更新工作区 AI 技能"},
     {kCreateSkillPrompt, kCreateSkillPrompt},
     false},
};

// The id is the name behind a prefix, so `init` gets `internal:init`, while the name field stays
// bare.
AiSlashCommandSelection builtin_command(const BuiltinCommand& command, bool english) {
    return {"internal:" + std::string(command.name),
            AiSlashCommandDomain::Internal,
            std::string(command.name),
            std::string(command.label.pick(english)),
            std::string(command.description.pick(english)),
            std::string(command.prompt.pick(english)),
            command.allow_empty_message};
}

// A skill's command; its texts are English in both languages.
AiSlashCommandSelection skill_command(const std::string& name, AiSlashCommandDomain domain) {
    const bool workspace = domain == AiSlashCommandDomain::WorkspaceSkill;
    std::string prompt = workspace ? "Use the workspace AI skill `" + name + "` for this request."
                                   : "Use the user AI skill `" + name + "` for this request when it applies.";
    prompt += " Read its SKILL.md before acting and follow its workflow and checks.";
    // The prefix keeps ids apart when both places hold a skill of the same name: `deploy` gives
    // `workspace-skill:deploy` and `user-skill:deploy`. The bare name serves as both command name
    // and label.
    return {std::string(workspace ? "workspace-skill:" : "user-skill:") + name,
            domain,
            name,
            name,
            "AI skill",
            std::move(prompt),
            false};
}

}  // namespace

std::vector<AiSlashCommandSelection> builtin_slash_commands(std::optional<std::string_view> workspace_path,
                                                            bool english) {
    std::vector<AiSlashCommandSelection> commands;
    for (const auto& command : kBuiltins)
        commands.push_back(builtin_command(command, english));
    if (workspace_path) {
        const std::string_view trimmed = trim_white_space(*workspace_path);
        // An empty path must stop here: joined with `.ai/skills` it would become a relative path
        // and list the skills under the process's current directory.
        if (!trimmed.empty()) {
            for (const auto& name : list_workspace_ai_dir(std::filesystem::path(trimmed)))
                commands.push_back(skill_command(name, AiSlashCommandDomain::WorkspaceSkill));
        }
    }
    // Runs with or without a workspace. Repeats are removed among the user skills alone, so a name
    // already listed for the workspace appears a second time.
    for (const auto& name : discover_skill_directories())
        commands.push_back(skill_command(name, AiSlashCommandDomain::UserSkill));
    return commands;
}

protocol::SlashCommandList ai_list_slash_commands(const std::optional<std::string>& workspace_path,
                                                  const std::optional<std::string>& locale) {
    // The comparison is exact and case-sensitive: "en-GB" and "EN" both select Chinese.
    const bool english = locale && (*locale == "en" || *locale == "en-US");
    return {builtin_slash_commands(
        workspace_path ? std::optional<std::string_view>(*workspace_path) : std::nullopt, english)};
}

}  // namespace brackwen::context

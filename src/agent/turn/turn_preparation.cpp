/*
 * Turns the request parts held in a TurnPlan into what the run reads. prepare_turn_plan works in
 * place and in a fixed order: the provider settings come first, since the tool context and the
 * system prompt read them. Slash commands act in two ways, as text folded into the user message
 * and as flags set by the command tests. prepare_agent_turn fills a fresh plan and goes through
 * the same step.
 */
#include "agent/turn/turn_preparation.h"

#include <algorithm>

#include "agent/context/editor_context.h"
#include "agent/context/intent.h"
#include "agent/context/system_prompt.h"
#include "agent/context/workspace_tool_context.h"
#include "agent/provider/settings_resolution.h"
#include "base/unicode.h"

namespace brackwen::turn {

using protocol::AiSlashCommandDomain;
using protocol::AiSlashCommandSelection;

namespace {

std::string_view command_display_name(const AiSlashCommandSelection& command) {
    // The first candidate that is not blank wins: name, then label, then the id as it stands.
    if (const std::string_view name = trim_white_space(command.name); !name.empty()) return name;
    if (const std::string_view label = trim_white_space(command.label); !label.empty()) return label;
    return command.id;
}

// The message without trailing White_Space.
std::string_view trim_end(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    // Handled apart because the offset below needs a trimmed view that points into the text.
    if (trimmed.empty()) return {};
    // Keeps the leading space and drops the trailing one: for "  hi  " the trimmed part starts at
    // offset 2 and is 2 long, so the first 4 bytes stay.
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

}  // namespace

bool is_web_search_command(const AiSlashCommandSelection& command) {
    return command.domain == AiSlashCommandDomain::Internal &&
           (command.id == "internal:web-search" || command.name == "web-search");
}

bool is_subagent_command(const AiSlashCommandSelection& command) {
    return command.domain == AiSlashCommandDomain::Internal &&
           (command.id == "internal:subagent" || command.name == "subagent");
}

std::string fold_slash_command_block(std::string_view message,
                                     const std::vector<AiSlashCommandSelection>& commands) {
    std::string lines;
    for (const auto& command : commands) {
        // This command adds no text; prepare_turn_plan turns it into the web_search_selection flag
        // instead.
        if (is_web_search_command(command)) continue;
        if (!lines.empty()) lines.push_back('\n');
        lines += "- /";
        lines += command_display_name(command);
        lines += ": ";
        lines += command.prompt;
    }
    // Also reached when web search was the only command, so the message then stays byte for byte,
    // trailing space included.
    if (lines.empty()) return std::string(message);
    std::string block =
        "[Brackwen slash commands used in this current user message]\n" + lines +
        "\n- Slash command prompts are part of the user's current request and must be followed.";
    const std::string_view stripped = trim_end(message);
    // A blank message yields the block alone, without the two line breaks in front.
    if (stripped.empty()) return block;
    return std::string(stripped) + "\n\n" + block;
}

Status prepare_turn_plan(TurnPlan& plan) {
    // These are views and references into the plan, so the steps below must not change the
    // message, context or config they still read.
    const std::string_view message = plan.message;
    const protocol::AiContextPayload& context = plan.context;
    const protocol::AiProviderConfig& config = plan.config;
    const protocol::AgentMode mode = plan.mode;
    const bool english = plan.english;

    auto provider = provider::resolve_request_provider_config(config);
    if (!provider) return std::move(provider).error();
    if (config.subagent_config) {
        auto subagent = provider::resolve_request_provider_config(*config.subagent_config);
        if (!subagent) return std::move(subagent).error();
        plan.subagent_provider = std::move(*subagent);
    } else {
        // The copy has to be made before the settings are moved into the plan just below.
        plan.subagent_provider = *provider;
    }
    plan.provider = std::move(*provider);

    plan.editor_context = context::build_editor_context(context, english);
    if (!trim_white_space(plan.editor_context).empty()) plan.context_summary = plan.editor_context;

    plan.user_message = fold_slash_command_block(message, context.slash_commands);

    plan.web_search_selection = std::any_of(context.slash_commands.begin(), context.slash_commands.end(),
                                            [](const auto& c) { return is_web_search_command(c); });
    plan.subagent_selection = std::any_of(context.slash_commands.begin(), context.slash_commands.end(),
                                          [](const auto& c) { return is_subagent_command(c); });

    const tools::FileAccessMode access = context::file_access_mode_from_setting(config.file_access_mode);
    // Reads the broker from plan.provider, which must be set by now, and takes the message without
    // the folded command block.
    plan.workspace_tool_context = context::build_workspace_tool_context(message, context, mode, access,
                                                                        plan.provider.web_search_broker, english);

    const bool agent = mode == protocol::AgentMode::Agent;
    plan.action_request = context::requires_workspace_action(message, context.slash_commands, agent);
    // Outside agent mode this stays false, even when the subagent command was selected.
    plan.needs_action = agent && (plan.subagent_selection || plan.action_request);

    // A null pointer tells the prompt builder that the run has no workspace tools.
    auto prompt =
        context::build_agent_system_prompt(mode, plan.workspace_tool_context ? &*plan.workspace_tool_context : nullptr,
                                           plan.provider, plan.provider.provider_web_search);
    if (!prompt) return std::move(prompt).error();
    plan.system_prompt = std::move(*prompt);
    plan.agent_mode = agent;
    return ok_status();
}

Result<TurnPlan> prepare_agent_turn(std::string_view message, const protocol::AiContextPayload& context,
                                    const protocol::AiProviderConfig& config, protocol::AgentMode mode,
                                    bool english) {
    TurnPlan plan;
    plan.message = std::string(message);
    plan.context = context;
    plan.config = config;
    plan.mode = mode;
    plan.english = english;
    auto prepared = prepare_turn_plan(plan);
    if (!prepared) return std::move(prepared).error();
    return plan;
}

}  // namespace brackwen::turn

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/prompt_defaults/embedded_prompts.h"
#include "agent/turn/prepare_step.h"
#include "base/result.h"
#include "protocol/context_payload.h"
#include "protocol/provider_config.h"

namespace brackwen::turn {

// Everything a turn needs before its first model request, gathered once
// from the plan's request parts into the plan: the provider settings (main
// and subagents), the user message with the selected slash commands folded
// in, the editor context, the workspace tool context, the system prompt and
// the flags that steer the loop. Fails only when a provider configuration
// does not resolve or the system prompt cannot be built, with that message
// unchanged.
Status prepare_turn_plan(TurnPlan& plan);

// The same for a plan made from these request parts (copied into it); the
// plan's ids, images and history stay empty.
Result<TurnPlan> prepare_agent_turn(std::string_view message, const protocol::AiContextPayload& context,
                                    const protocol::AiProviderConfig& config, protocol::AgentMode mode,
                                    bool english);

// The message with the block of selected slash commands (all but the web
// search command) after it, or unchanged when there is no such command.
std::string fold_slash_command_block(std::string_view message,
                                     const std::vector<protocol::AiSlashCommandSelection>& commands);

// The built-in web search and subagent commands: domain `internal` and the
// exact id or name.
bool is_web_search_command(const protocol::AiSlashCommandSelection& command);
bool is_subagent_command(const protocol::AiSlashCommandSelection& command);

}  // namespace brackwen::turn

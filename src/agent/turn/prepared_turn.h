#pragma once

// A chat request made ready for the agent: the resolved provider settings,
// the texts the model sees, the workspace tool context and the flags that
// steer the loop. Every member is a copy; nothing refers back into the
// request.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/provider/provider_settings.h"
#include "agent/prompt_defaults/embedded_prompts.h"
#include "protocol/context_payload.h"
#include "protocol/exchange.h"
#include "protocol/provider_config.h"
#include "agent/tools/tool_context.h"
#include "base/result.h"

namespace brackwen::turn {

// The turn's mode byte: the agent's one mode enum.

struct PreparedAgentTurn {
    provider::ProviderSettings provider;
    // From `subagentConfig`, else a copy of `provider`.
    provider::ProviderSettings subagent_provider;
    // The message with the slash-command block folded in.
    std::string user_message;
    std::string editor_context;
    std::string system_prompt;
    std::vector<protocol::WorkspaceToolCall> approved_pending_calls;
    // The editor context when it is not blank.
    std::optional<std::string> context_summary;
    // Absent when the request has no usable workspace folder.
    std::optional<tools::WorkspaceToolContext> workspace_tool_context;
    std::optional<protocol::AiRuntimeRecoveryContext> recovery;
    bool needs_action = false;
    bool action_request = false;
    bool agent_mode = false;
    bool subagent_selection = false;
    protocol::AgentMode mode = protocol::AgentMode::Agent;
    bool web_search_selection = false;
};

// The preparation step of the turn driver.
using PrepareAgentTurnFn = std::function<Result<PreparedAgentTurn>(
    std::string_view message, const protocol::AiContextPayload& context,
    const protocol::AiProviderConfig& config, protocol::AgentMode mode, bool english)>;

// The provider settings resolved, the message as the user message, no
// editor context, system prompt or workspace tool context, and the flags of
// the mode.
Result<PreparedAgentTurn> prepare_minimal_agent_turn(std::string_view message,
                                                     const protocol::AiContextPayload& context,
                                                     const protocol::AiProviderConfig& config, protocol::AgentMode mode,
                                                     bool english);

}  // namespace brackwen::turn

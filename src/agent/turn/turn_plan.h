#pragma once

// The plan of one agent run, made once by the turn preparation before the
// first model request: the resolved provider settings, the texts the model
// sees, the workspace tool context, the flags that steer the loop, and the
// request's parts. The plan owns what it prepared; the request's images and
// history it reads in place, since the chat request outlives the turn. Every
// model turn of the run reads the plan by reference, so the system prompt and
// the images are never copied per model turn.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/provider/provider_request.h"
#include "agent/provider/provider_settings.h"
#include "agent/tools/tool_context.h"
#include "base/result.h"
#include "protocol/agent_mode.h"
#include "protocol/context_payload.h"
#include "protocol/exchange.h"
#include "protocol/history.h"
#include "protocol/provider_config.h"

namespace brackwen::turn {

struct TurnPlan {
    provider::ProviderSettings provider;
    // From `subagentConfig`, else a copy of `provider`.
    provider::ProviderSettings subagent_provider;
    // The message with the slash-command block folded in: the opening prompt,
    // and the request quoted where a repair repeats it.
    std::string user_message;
    std::string editor_context;
    std::string system_prompt;
    std::vector<protocol::WorkspaceToolCall> approved_pending_calls;
    // The editor context when it is not blank.
    std::optional<std::string> context_summary;
    // Absent when the request has no usable workspace folder: the run is then
    // one plain completion without tools.
    std::optional<tools::WorkspaceToolContext> workspace_tool_context;
    std::optional<protocol::AiRuntimeRecoveryContext> recovery;
    bool needs_action = false;
    bool action_request = false;
    bool agent_mode = false;
    bool subagent_selection = false;
    protocol::AgentMode mode = protocol::AgentMode::Agent;
    bool web_search_selection = false;
    // A subagent's run never searches on its own.
    bool web_search_off = false;

    // The request's parts.
    std::string session_id;
    std::string message_id;
    bool english = false;
    std::span<const protocol::AiImageAttachment> images;
    std::span<const protocol::AiConversationHistoryMessage> history;

    // The run's web-search toggle: off, requested by the slash command, or
    // automatic.
    int web_search_toggle() const {
        if (web_search_off) return provider::kWebSearchOff;
        return web_search_selection ? provider::kWebSearchRequested : provider::kWebSearchAutomatic;
    }
};

// The preparation step of the turn driver.
using PrepareAgentTurnFn = std::function<Result<TurnPlan>(
    std::string_view message, const protocol::AiContextPayload& context,
    const protocol::AiProviderConfig& config, protocol::AgentMode mode, bool english)>;

// The provider settings resolved, the message as the user message, no
// editor context, system prompt or workspace tool context, and the flags of
// the mode.
Result<TurnPlan> prepare_minimal_agent_turn(std::string_view message, const protocol::AiContextPayload& context,
                                            const protocol::AiProviderConfig& config, protocol::AgentMode mode,
                                            bool english);

}  // namespace brackwen::turn

/*
 * Builds a bare TurnPlan from request parts: it resolves the provider settings and copies the
 * message, the approved calls and the recovery data.
 */
#include "agent/turn/turn_plan.h"

namespace brackwen::turn {

Result<TurnPlan> prepare_minimal_agent_turn(std::string_view message, const protocol::AiContextPayload& context,
                                            const protocol::AiProviderConfig& config, protocol::AgentMode mode,
                                            bool english) {
    auto provider = provider::resolve_request_provider_config(config);
    if (!provider) return std::move(provider).error();
    TurnPlan turn;
    turn.provider = std::move(*provider);
    // A subagent configuration that is present must resolve too, or the whole plan fails.
    if (config.subagent_config) {
        auto subagent = provider::resolve_request_provider_config(*config.subagent_config);
        if (!subagent) return std::move(subagent).error();
        turn.subagent_provider = std::move(*subagent);
    } else {
        // Copies from the plan, because the local result was already moved from.
        turn.subagent_provider = turn.provider;
    }
    turn.user_message = std::string(message);
    turn.approved_pending_calls = context.pending_approved_workspace_tool_calls;
    turn.recovery = context.runtime_recovery;
    turn.agent_mode = mode == protocol::AgentMode::Agent;
    turn.mode = mode;
    turn.english = english;
    return turn;
}

}  // namespace brackwen::turn

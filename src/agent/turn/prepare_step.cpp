/*
 * Fills a plan's provider settings, user message and agent flag from its request parts, stopping
 * at the first configuration that does not resolve.
 */
#include "agent/turn/prepare_step.h"

namespace brackwen::turn {

Status prepare_minimal_agent_turn(TurnPlan& plan) {
    auto provider = provider::resolve_request_provider_config(plan.config);
    if (!provider) return std::move(provider).error();
    plan.provider = std::move(*provider);
    if (plan.config.subagent_config) {
        auto subagent = provider::resolve_request_provider_config(*plan.config.subagent_config);
        if (!subagent) return std::move(subagent).error();
        plan.subagent_provider = std::move(*subagent);
    } else {
        plan.subagent_provider = plan.provider;
    }
    plan.user_message = plan.message;
    // Ask and Plan both leave this flag false; only Agent sets it.
    plan.agent_mode = plan.mode == protocol::AgentMode::Agent;
    return ok_status();
}

}  // namespace brackwen::turn

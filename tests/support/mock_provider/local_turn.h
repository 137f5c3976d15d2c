#pragma once

// A whole-turn request against the loopback mock provider: local mode, one
// provider "p" of the given dialect offering one model, Agent mode, English.
// Tests and benches set their own ids, message and workspace on top.

#include <string>
#include <utility>

#include "agent/turn/turn_driver.h"
#include "protocol/provider_config.h"

namespace brackwen::testing::mock {

inline protocol::AiProviderConfig local_provider_config(std::string base_url,
                                                        std::string provider_type = "openai",
                                                        std::string model = "mock-model") {
    protocol::AiProviderConfig config;
    config.mode = "local";
    config.base_url = std::move(base_url);
    config.model = model;
    protocol::AiConfiguredProviderConfig entry;
    entry.id = "p";
    entry.type = std::move(provider_type);
    entry.web_search = false;
    entry.models.push_back({std::move(model), {}, {}});
    config.providers.push_back(std::move(entry));
    return config;
}

inline turn::TurnPlan local_turn_request(std::string base_url, std::string workspace,
                                                std::string message, std::string provider_type = "openai") {
    turn::TurnPlan r;
    r.message_id = "m-1";
    r.message = std::move(message);
    r.config = local_provider_config(std::move(base_url), std::move(provider_type));
    r.context.workspace_path = std::move(workspace);
    r.english = true;
    r.mode = protocol::AgentMode::Agent;
    return r;
}

}  // namespace brackwen::testing::mock

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/broker_settings.h"
#include "protocol/provider_config.h"

namespace brackwen::provider {

using protocol::ProviderApiKind;

// The effective provider settings of one turn.
struct ResolvedProviderConfig {
    std::string base_url;  // before normalisation
    std::optional<std::string> api_key;
    std::string model;
    std::string reasoning_effort = "medium";
    std::uint32_t max_output_tokens = 4096;
    bool thinking = true;
    ProviderApiKind api_kind = ProviderApiKind::OpenAiChat;
    std::optional<std::string> provider_id;
    std::optional<std::string> model_id;
    bool provider_web_search = true;
    core::NormalizedWebSearchBrokerConfig web_search_broker;
};

// Turns the request's AI settings (and, in the mode "default", the three
// BRACKWEN_AI_* variables) into the effective settings, or one message.
Result<ResolvedProviderConfig> resolve_request_provider_config(const protocol::AiProviderConfig& config);

// The trimmed text, or `message` when it is absent or blank.
Result<std::string> require_trimmed_setting(const std::optional<std::string>& value, const char* message);

// Where the mode sends requests: base URL, key and model, or one message.
struct ProviderTarget {
    std::string base_url;
    std::optional<std::string> api_key;
    std::string model;
};
Result<ProviderTarget> resolve_provider_mode(const protocol::AiProviderConfig& config);

// A variable of the mode "default": set and valid UTF-8 (empty counts).
std::optional<std::string> default_service_variable(const char* name);

}  // namespace brackwen::provider

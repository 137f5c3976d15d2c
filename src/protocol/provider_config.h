#pragma once

// Provider configuration records: the AI settings that travel with every chat
// request and with the provider test commands.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value_box.h"
#include "base/result.h"
#include "protocol/json_value.h"

namespace brackwen::protocol {

struct AiConfiguredModelConfig {
    std::optional<std::string> id;
    std::optional<bool> thinking;
    std::optional<std::uint32_t> max_output_tokens;  // "maxOutputTokens", u32
    bool operator==(const AiConfiguredModelConfig&) const = default;
};

struct AiConfiguredProviderConfig {
    std::optional<std::string> id;
    std::optional<std::string> type;
    std::optional<bool> web_search;  // "webSearch"
    std::vector<AiConfiguredModelConfig> models;
    bool operator==(const AiConfiguredProviderConfig&) const = default;
};

struct AiWebSearchBrokerConfig {
    std::optional<bool> enabled;
    std::optional<std::string> base_url;
    std::optional<std::string> token;
    std::optional<std::string> fallback_mode;
    std::optional<std::string> disabled_reason;
    std::optional<std::string> account_username;
    std::optional<std::string> account_device_id;
    std::optional<std::string> account_device_trust_token;
    bool operator==(const AiWebSearchBrokerConfig&) const = default;
};

struct AiProviderConfig {
    std::string mode;
    std::optional<std::string> base_url;
    std::optional<std::string> api_key;
    std::optional<std::string> model;
    std::optional<std::string> reasoning_effort;
    std::optional<std::string> file_access_mode;
    std::optional<std::string> selected_provider_id;
    std::optional<std::string> selected_model_id;
    std::optional<AiWebSearchBrokerConfig> web_search_broker;
    // The subagents' provider settings: a whole configuration of this type.
    Box<AiProviderConfig> subagent_config;
    std::vector<AiConfiguredProviderConfig> providers;
    bool operator==(const AiProviderConfig&) const = default;
};

// The API dialect a provider entry selects.
enum class ProviderApiKind { OpenAiChat, OpenAiResponses, AnthropicMessages };

// "openaiChat", "openaiResponses", "anthropicMessages".
const char* provider_api_kind_name(ProviderApiKind kind);

// The selected provider entry: the first whose id equals `selectedProviderId`
// exactly, else the first entry; none when there are no entries.
const AiConfiguredProviderConfig* find_selected_provider_config(const AiProviderConfig& config);
// The selected model of the selected entry, by the same rule on
// `selectedModelId`; none when there is no entry or it has no models.
const AiConfiguredModelConfig* find_selected_model_config(const AiProviderConfig& config);
// "anthropic" selects messages, "openai-responses" or "openai-response"
// responses, anything else (or no entry) chat completions; exact comparison.
ProviderApiKind select_provider_api_kind(const AiProviderConfig& config);

// Readers: object form, positional form, any value.
Result<AiProviderConfig> read_provider_config(const Json& object);
Result<AiProviderConfig> read_provider_config_array(const Json& array);
Result<AiProviderConfig> read_provider_config_value(const Json& value);
Result<AiConfiguredProviderConfig> read_configured_provider_config(const Json& object);
Result<AiConfiguredProviderConfig> read_configured_provider_config_array(const Json& array);
Result<std::vector<AiConfiguredProviderConfig>> read_configured_provider_list(const Json& array);
Result<AiConfiguredModelConfig> read_configured_model_config(const Json& object);
Result<AiConfiguredModelConfig> read_configured_model_config_array(const Json& array);
Result<std::vector<AiConfiguredModelConfig>> read_configured_model_list(const Json& array);
Result<AiWebSearchBrokerConfig> read_web_search_broker_config(const Json& object);
Result<AiWebSearchBrokerConfig> read_web_search_broker_config_array(const Json& array);

}  // namespace brackwen::protocol

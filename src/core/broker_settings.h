#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "protocol/provider_config.h"

namespace brackwen::core {

enum class WebSearchBrokerFallbackMode : std::uint8_t {
    Never = 0,
    WhenProviderSearchUnavailable = 1,
    AlwaysForWebSearchRequests = 2,
};

// The broker settings after their check: the search address derived, texts
// trimmed, blank ones absent. Never written as JSON.
struct NormalizedWebSearchBrokerConfig {
    std::string search_url;  // empty when the broker is off
    std::optional<std::string> token;
    std::optional<std::string> account_username;
    std::optional<std::string> account_device_id;
    std::optional<std::string> account_device_trust_token;
    bool enabled = false;
    bool login_required = false;
    WebSearchBrokerFallbackMode fallback_mode = WebSearchBrokerFallbackMode::WhenProviderSearchUnavailable;
    bool operator==(const NormalizedWebSearchBrokerConfig&) const = default;
};

// Checks the broker settings and derives the search address, or one message.
// An enabled broker whose address is absent or blank reads as switched off.
Result<NormalizedWebSearchBrokerConfig> normalize_web_search_broker_config(
    const std::optional<protocol::AiWebSearchBrokerConfig>& config);

// The host and port check of an address's authority, shared with the
// provider base URL: brackets around IPv6 hosts, a valid port number.
Status validate_broker_authority(std::string_view authority);

// The search path of an address's path: "/search" appended unless it is
// already the last segment; trailing slashes removed.
std::string web_search_broker_search_url(std::string_view path);

// Decimal digits, optionally after one "+", from 0 to 65535.
bool is_valid_port_number(std::string_view port);

}  // namespace brackwen::core

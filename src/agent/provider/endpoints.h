#pragma once

#include <string>
#include <string_view>

#include "agent/provider/provider_types.h"
#include "base/result.h"

namespace brackwen::provider {

// A provider's canonical base URL and the endpoint URLs derived from it.
struct ProviderEndpoints {
    std::string base_url;
    std::string models_url;
    std::string chat_completions_url;
    std::string responses_url;
    std::string messages_url;

    // The endpoint of a dialect.
    const std::string& endpoint_for(ProviderApiKind kind) const;
};

// Checks a typed base URL and brings it into its canonical form.
Result<ProviderEndpoints> normalize_provider_base_url(std::string_view input);

// The path without empty segments and one endpoint suffix ("chat/completions",
// "messages" or "responses"); "/v1" when nothing is left.
std::string normalize_base_url_path(std::string_view path);

// Brackets around IPv6 hosts and a valid port number: the check the web
// search broker's address gets too. The authority itself is kept as typed.
Status validate_base_url_authority(std::string_view authority, std::string_view scheme);

}  // namespace brackwen::provider

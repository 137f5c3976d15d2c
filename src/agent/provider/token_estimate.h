#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "agent/provider/provider_types.h"

namespace brackwen::provider {

// The input-token estimate shown in the context meter: a run of ASCII word
// characters counts one per four (rounded up), any other character that is
// not white space counts one, an image counts 512. One pass, no copies, no
// allocation.
std::uint64_t estimate_text_tokens(std::string_view text);
std::uint64_t estimate_json_tokens(const nlohmann::json& value);
std::uint64_t estimate_content_tokens(const nlohmann::json& content);
std::uint64_t estimate_request_tokens(const nlohmann::json& body, ProviderApiKind api_kind);

}  // namespace brackwen::provider

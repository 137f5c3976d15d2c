#pragma once

// The web-search decisions of a run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/broker_settings.h"
#include "protocol/context_payload.h"

namespace brackwen::provider {

// Web-search mode of a run: no search, search, or the interrupted run
// already holds a successful search result (no second search).
enum class WebSearchMode : std::uint8_t { none, search, already_done };

// Whether the user's message asks for information from the web: an explicit
// web phrase wins; then anything naming the workspace answers no; then a
// freshness phrase answers yes.
bool detect_web_search_intent(std::string_view text);

// Whether a short answer only claims that the model can or will search,
// without any sign of results.
bool claims_web_search_capability(std::string_view text);

// Whether a provider failure says that the web search it was asked for, or a
// request parameter, was rejected.
bool is_web_search_unsupported_error(std::string_view error);

// Whether the turn may switch to the broker's search: a broker that is there
// or waits for sign-in, a mode other than "never", and the toggle on or the
// user's message asking for the web.
bool web_search_fallback_allowed(int toggle, const core::NormalizedWebSearchBrokerConfig& broker,
                                 std::string_view user_request);

// The words of a text split at Unicode white space, empty pieces skipped.
std::vector<std::string_view> collect_string_slices(std::string_view text);

// Whether the search broker's `web_search` serves this turn, given a broker
// that is there: always when the broker is set to serve every web-search
// request, or as the fallback when the provider does not search natively. The
// one rule for declaring the broker's tool and for the prompt lines about it.
bool broker_web_search_applies(core::WebSearchBrokerFallbackMode mode, bool provider_searches);

// The run's web-search mode from the toggle (0 automatic, 1 requested, 2 off),
// the user's request and the interrupted run's facts.
WebSearchMode decide_web_search_mode(int toggle, std::string_view user_request,
                                    const std::optional<protocol::AiRuntimeRecoveryContext>& recovery);

}  // namespace brackwen::provider

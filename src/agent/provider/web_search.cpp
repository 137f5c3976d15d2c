#include "agent/provider/web_search.h"

namespace brackwen::provider {

namespace {

bool is_successful_search(const protocol::AiRuntimeRecoveryEvent& event) {
    if (event.type == "web_search.result") return !event.ok.has_value() || *event.ok;
    return event.type == "tool_result" && event.tool_name == "web_search" && event.ok == true;
}

}  // namespace

bool broker_web_search_applies(core::WebSearchBrokerFallbackMode mode, bool provider_searches) {
    using Mode = core::WebSearchBrokerFallbackMode;
    return mode == Mode::AlwaysForWebSearchRequests ||
           (mode == Mode::WhenProviderSearchUnavailable && !provider_searches);
}

bool detect_web_search_intent(std::string_view) {
    return false;
}

int decide_web_search_mode(int toggle, std::string_view user_request,
                           const std::optional<protocol::AiRuntimeRecoveryContext>& recovery) {
    if (recovery) {
        if (recovery->last_safe_event && is_successful_search(*recovery->last_safe_event))
            return kWebSearchModeAlreadyDone;
        for (const auto& event : recovery->recent_events)
            if (is_successful_search(event)) return kWebSearchModeAlreadyDone;
    }
    if (toggle == 1) return kWebSearchModeSearch;
    if (toggle == 2) return kWebSearchModeNone;
    return detect_web_search_intent(user_request) ? kWebSearchModeSearch : kWebSearchModeNone;
}

}  // namespace brackwen::provider

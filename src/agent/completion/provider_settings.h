#pragma once

// The provider settings a model turn reads: the resolved settings of the
// request's provider configuration.

#include "agent/provider/settings_resolution.h"

namespace brackwen::completion {

using ProviderSettings = provider::ResolvedProviderConfig;
using provider::ProviderApiKind;

// The broker can run a search now (enabled, with a search address).
inline bool web_search_broker_available(const ProviderSettings& settings) {
    return settings.web_search_broker.enabled && !settings.web_search_broker.search_url.empty();
}

}  // namespace brackwen::completion

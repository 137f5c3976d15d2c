#pragma once

// The provider settings a model turn reads: the resolved settings of the
// request's provider configuration.

#include "agent/provider/settings_resolution.h"

namespace brackwen::provider {

using ProviderSettings = provider::ResolvedProviderConfig;
using provider::ProviderApiKind;

// The broker can run a search now (enabled, with a search address).
inline bool web_search_broker_available(const core::NormalizedWebSearchBrokerConfig& broker) {
    return broker.enabled && !broker.search_url.empty();
}
inline bool web_search_broker_available(const ProviderSettings& settings) {
    return web_search_broker_available(settings.web_search_broker);
}

}  // namespace brackwen::provider

#pragma once

// The provider settings a model turn reads: the resolved settings of the
// request's provider configuration.

#include "agent/provider/settings_resolution.h"
#include "core/web_search_broker.h"

namespace brackwen::provider {

using ProviderSettings = provider::ResolvedProviderConfig;
using provider::ProviderApiKind;

// The broker can run a search now (enabled, with a search address).
inline bool web_search_broker_available(const core::NormalizedWebSearchBrokerConfig& broker) {
    return core::web_search_broker_ready(broker);
}
inline bool web_search_broker_available(const ProviderSettings& settings) {
    return web_search_broker_available(settings.web_search_broker);
}

}  // namespace brackwen::provider

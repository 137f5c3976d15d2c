#pragma once

// The tool transport probe: one small forced-tool request that shows whether
// a provider and model return native tool calls with their names and JSON
// arguments intact. The verdict is remembered, so a model is probed once.

#include <string>
#include <string_view>

#include "agent/provider/exchange.h"
#include "agent/provider/settings_resolution.h"
#include "agent/provider/tool_transport/capability_cache.h"
#include "base/cancel.h"
#include "base/result.h"

namespace brackwen::provider {

// The system prompt and the user request of the probe.
extern const std::string_view kToolTransportProbeSystemPrompt;
extern const std::string_view kToolTransportProbeRequest;

// The cache key of a request's resolved settings.
ToolTransportTarget tool_transport_target(const ResolvedProviderConfig& settings);

// The recorded verdict of the settings' provider and model, none, or the
// cache's failure; never contacts the provider.
Result<std::optional<ToolTransportCapability>> lookup_tool_transport_capability(
    const ResolvedProviderConfig& settings);

// The recorded verdict, else one probe request whose verdict is recorded.
// Failures that say nothing about tool support (an invalid base URL, a
// failed or cancelled request, an error status that does not reject the
// tools) are returned, logged and not recorded.
Result<ToolTransportCapability> probe_tool_transport(const ResolvedProviderConfig& settings,
                                                     std::string_view session_id, std::string_view message_id,
                                                     const GenerationCancelToken& cancel,
                                                     const ProviderExchangeOptions& options = {});

// Whether an error response rejects the tool declarations: a client error
// (4xx, but not 401, 403, 408 or 429) whose text names tools and refuses
// something.
bool probe_response_rejects_tools(unsigned status, std::string_view response_text);

}  // namespace brackwen::provider

#pragma once

// The remembered verdicts of the tool transport probe: capabilities/
// tool-transports.json in the user directory, shared by both programs. A
// verdict never expires; it is keyed by provider entry, model entry, dialect
// and model name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/provider/provider_types.h"
#include "base/result.h"
#include "protocol/tool_transport.h"

namespace brackwen::provider {

using protocol::ToolTransportCapability;
using protocol::ToolTransportCapabilityCacheEntry;

// The whole file: `version` (always written 1) and the entries in file order.
struct ToolTransportCapabilityCache {
    std::uint32_t version = 1;
    std::vector<ToolTransportCapabilityCacheEntry> entries;
    bool operator==(const ToolTransportCapabilityCache&) const = default;
};

// The four settings a verdict is keyed by, as the request's resolved
// settings hold them (untrimmed; the cache normalises them).
struct ToolTransportTarget {
    std::optional<std::string> provider_id;
    std::optional<std::string> model_id;
    ProviderApiKind api_kind = ProviderApiKind::OpenAiChat;
    std::string model;
};

// capabilities/tool-transports.json of the user directory, or the user
// directory's failure unchanged.
Result<std::filesystem::path> tool_transport_cache_path();

// The cache in a file. A missing file is an empty cache; a `version` other
// than 1 drops every entry; entries whose model is blank are dropped. Fails
// with "Unable to read tool-transports.json: …" or
// "tool-transports.json is not valid JSON: …".
Result<ToolTransportCapabilityCache> read_tool_transport_cache(const std::filesystem::path& path);

// The cache's text: two-blank indentation, keys in declared order, a final
// line feed.
std::string format_tool_transport_cache(const ToolTransportCapabilityCache& cache);

// The entry of a target: ids trimmed of Unicode white space (blank: null),
// the dialect's cache name, the model trimmed with ASCII letters lower-cased.
ToolTransportCapabilityCacheEntry build_capability_cache_entry(const ToolTransportTarget& target,
                                                               ToolTransportCapability capability,
                                                               std::uint64_t probed_at_ms);

// Equal ids (both null or the same bytes), dialect and model, byte for byte.
bool same_capability_cache_key(const ToolTransportCapabilityCacheEntry& a,
                               const ToolTransportCapabilityCacheEntry& b);

// The recorded verdict of a target, none, or the path/read/parse failure.
Result<std::optional<ToolTransportCapability>> lookup_tool_transport_capability(
    const ToolTransportTarget& target);

// Records a verdict: replaces the first entry with the same key in place or
// appends one, and writes the file atomically (temporary file beside it,
// fsync, rename). A file that cannot be read or parsed is left untouched.
Status record_tool_transport_capability(const ToolTransportTarget& target,
                                        ToolTransportCapability capability);

}  // namespace brackwen::provider

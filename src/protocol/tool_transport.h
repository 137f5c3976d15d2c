#pragma once

// One remembered verdict of the tool transport probe, as the capability cache
// file holds it, and the reader of the file's list of entries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "base/json/pull_reader.h"
#include "base/result.h"
#include "protocol/json_value.h"

namespace brackwen::protocol {

enum class ToolTransportCapability { NativeCertified, Unsupported };

// "nativeCertified" or "unsupported" ("jsonModeCertified" is read, never written).
const char* tool_transport_capability_name(ToolTransportCapability capability);

struct ToolTransportCapabilityCacheEntry {
    std::optional<std::string> provider_id;
    std::optional<std::string> model_id;
    std::string api_kind;
    std::string model;
    ToolTransportCapability capability = ToolTransportCapability::Unsupported;
    std::uint64_t probed_at_ms = 0;  // u64
    bool operator==(const ToolTransportCapabilityCacheEntry&) const = default;
};

// A string, or a map whose single key is the name and whose value is null.
Result<ToolTransportCapability> read_tool_transport_capability(const Json& value);

// One entry from text: an object (keys in text order, a key given twice
// fails) or the positional array of all six fields; else
// "struct ToolTransportCapabilityCacheEntry".
Result<ToolTransportCapabilityCacheEntry> read_tool_transport_cache_entry(json::JsonPullReader& reader);
// The elements of `entries`, with the reader positioned just after its "[";
// leaves the reader after the closing "]".
Result<std::vector<ToolTransportCapabilityCacheEntry>> read_tool_transport_cache_entries(
    json::JsonPullReader& reader);

// Pretty object: `providerId`, `modelId` (null when absent), `apiKind`,
// `model`, `capability`, `probedAtMs`, each on its own line.
void write_tool_transport_cache_entry(json::JsonWriter& writer,
                                      const ToolTransportCapabilityCacheEntry& entry);

}  // namespace brackwen::protocol

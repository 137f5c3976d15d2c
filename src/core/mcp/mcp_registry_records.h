#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// The records of the MCP registry's list answer, read leniently: unknown
// keys are skipped at every level, and the server list is read in two
// stages so that one malformed entry costs only that entry.
namespace brackwen::core::mcp {

struct McpRegistryRepository {
    std::optional<std::string> url;
};

struct McpRegistryRemote {
    std::string type;
    std::optional<std::string> url;
};

struct McpRegistryPackage {
    std::string registry_type;
};

struct McpRegistryServer {
    std::string name;
    std::optional<std::string> title;
    std::string description;
    std::string version;
    std::optional<McpRegistryRepository> repository;
    std::vector<McpRegistryRemote> remotes;
    std::vector<McpRegistryPackage> packages;
};

struct McpRegistryOfficialMetadata {
    bool is_latest = false;
    std::string status;
};

struct McpRegistryMetadata {
    std::optional<McpRegistryOfficialMetadata> official;
};

struct McpRegistryEnvelope {
    McpRegistryServer server;
    McpRegistryMetadata meta;
};

struct McpRegistryResponse {
    std::vector<nlohmann::json> servers;
};

// The first stage: the whole text as the root record with its server list
// as free values, or the JSON reader's description of the fault.
Result<McpRegistryResponse> read_mcp_registry_response(std::string_view text);

// The second stage: one value as an envelope, or nothing.
std::optional<McpRegistryEnvelope> read_mcp_registry_envelope(const nlohmann::json& value);

// Both stages: the envelopes that read, in the answer's order.
Result<std::vector<McpRegistryEnvelope>> read_mcp_registry_envelopes(std::string_view text);

}  // namespace brackwen::core::mcp

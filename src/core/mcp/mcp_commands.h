#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "core/mcp/mcp_config.h"

// The bodies of the MCP server list commands. Each change runs its whole
// read-change-write cycle and the read of its reply under the process's
// configuration mutex; the reply is the stored list in list order.
namespace brackwen::core::mcp {

using McpServerList = std::vector<McpServerConfig>;

Result<McpServerList> list_mcp_servers();
Result<McpServerList> add_custom_mcp_server(const std::string& name, const std::string& url);
Result<McpServerList> remove_mcp_server(const std::string& name);
Result<McpServerList> set_mcp_server_enabled(const std::string& name, bool enabled);

// The list read from `path` in list order; the caller holds the mutex.
Result<McpServerList> read_sorted_mcp_servers(const std::filesystem::path& path);

// Reads the state, lets `change` edit it (its failure ends the cycle before
// anything is written), writes it and answers with the list read again, all
// under the configuration mutex.
template <typename Change>
Result<McpServerList> change_mcp_servers(Change change) {
    std::lock_guard lock(mcp_config_mutex());
    auto path = mcp_servers_path();
    if (!path) return std::move(path).error();
    auto state = read_mcp_server_state(*path);
    if (!state) return std::move(state).error();
    Status changed = change(*state);
    if (!changed) return std::move(changed).error();
    Status written = write_mcp_server_state(*path, *state);
    if (!written) return std::move(written).error();
    return read_sorted_mcp_servers(*path);
}

}  // namespace brackwen::core::mcp
